// The nearest server and the device's position.

#include "core/geo/nearest_server.h"
#include "core/geo/user_position_notifier.h"

#include <QJsonDocument>
#include <QTest>

#include "core/platform/testing/fakes.h"
#include "models/failures.h"
#include "task_runner.h"

// Checks the distance formula, the choice of a server and the notifier that finds and remembers
// the device's position. The server choice runs from a table of pure inputs. The notifier tests go
// through Fixture, which stands in for clock, preferences, tunnel status and lookup; a test sets
// its fields, calls resolve() and then looks at the answer, the stored value and the number of
// lookups. Time for retries moves only when a test advances the fake clock.
Q_DECLARE_METATYPE(std::optional<halvex::GeoPosition>)

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::runTask;

namespace {

// The id doubles as the name, so a table row can name the expected server by its id.
VpnServer at(const QString& id, std::optional<double> lat, std::optional<double> lon,
             const QString& countryCode = QStringLiteral("DE"), bool online = true) {
    VpnServer s;
    s.id = id;
    s.name = id;
    s.countryCode = countryCode;
    s.lat = lat;
    s.lon = lon;
    s.online = online;
    return s;
}

// The struct takes the country code first, while this helper takes it last so that it can be left
// out.
GeoPosition position(std::optional<double> lat, std::optional<double> lon, std::optional<QString> code = {}) {
    return GeoPosition{std::move(code), lat, lon};
}

// The notifier with a scripted lookup and tunnel status.
struct Fixture {
    testing::FakePreferenceStore preferences;
    testing::FakeClock clock;
    bool signedIn = true;
    // What the notifier reads as the current status. The two fields below replace it when the
    // status is refreshed and when a lookup finishes, so a test can bring a tunnel up at either
    // moment.
    VpnConnectionStatus status = VpnConnectionStatus::disconnected;
    VpnConnectionStatus statusAfterRefresh = VpnConnectionStatus::disconnected;
    VpnConnectionStatus statusAfterLookup = VpnConnectionStatus::disconnected;
    GeoPosition answer = position(52.5, 13.4, "DE");
    bool fail = false;
    int lookups = 0;
    // While set and closed, it keeps a lookup suspended, which lets a test act in the middle of
    // one.
    std::shared_ptr<detail::Gate> hold;
    // Declared last and so destroyed first, before the preferences and clock it points to.
    std::unique_ptr<UserPositionNotifier> notifier;

    Fixture() { make(); }
    ~Fixture() {
        // A lookup still held finishes before the fixture goes.
        if (hold) hold->open();
        // Runs the event loop so that a released lookup can resume while the members it uses still
        // exist.
        QTest::qWait(10);
    }
    // The callbacks read the fields at the time of the call, so a test may change them after
    // construction.
    void make() {
        UserPositionNotifier::Dependencies deps;
        deps.preferences = &preferences;
        deps.clock = &clock;
        deps.signedIn = [this] { return signedIn; };
        deps.vpnStatus = [this] { return status; };
        deps.refreshVpnStatus = [this]() -> QCoro::Task<VpnConnectionStatus> {
            status = statusAfterRefresh;
            co_return status;
        };
        deps.lookup = [this]() -> QCoro::Task<GeoPosition> {
            ++lookups;
            // An open gate is not waited for, since its signal has already been sent.
            if (hold && !hold->isOpen()) co_await qCoro(hold.get(), &detail::Gate::opened);
            // Set after the wait and before the outcome, so the new status is in place for
            // failures as well.
            status = statusAfterLookup;
            if (fail) throw ApiException(api_failure::kNetwork, QStringLiteral("network error"));
            co_return GeoPosition(answer);
        };
        // Short, so the test with a hanging lookup ends quickly.
        deps.timings.lookupLimit = 200ms;
        notifier = std::make_unique<UserPositionNotifier>(std::move(deps));
    }
    std::optional<GeoPosition> resolve() { return runTask(notifier->resolve()); }
};

}  // namespace

class GeoTest : public QObject {
    Q_OBJECT
private slots:
    void haversineMatchesKnownDistances() {
        QCOMPARE(haversineKm(52.52, 13.405, 52.52, 13.405), 0.0);
        // Berlin to Paris, about 878 km; a quarter of the equator, about 10 008 km.
        QVERIFY(qAbs(haversineKm(52.52, 13.405, 48.8566, 2.3522) - 877.5) < 1.0);
        // A quarter of the circle is pi * d / 4, with the same diameter as in the code.
        QVERIFY(qAbs(haversineKm(0, 0, 0, 90) - 12742.0176 * M_PI / 4) < 1e-6);
        // Antipodes: the square root is clamped, no NaN.
        QVERIFY(qAbs(haversineKm(0, 0, 0, 180) - 12742.0176 * M_PI / 2) < 1e-6);
    }

    void pickNearestServer_data() {
        QTest::addColumn<QList<VpnServer>>("servers");
        QTest::addColumn<std::optional<GeoPosition>>("where");
        QTest::addColumn<QString>("expected");  // "" = none
        const auto berlin = std::optional(position(52.52, 13.405, "DE"));
        const VpnServer paris = at("paris", 48.85, 2.35, "FR");
        const VpnServer warsaw = at("warsaw", 52.23, 21.01, "PL");
        const VpnServer prague = at("prague", 50.08, 14.43, "CZ");
        // From Berlin it is about 280 km to Prague, 517 km to Warsaw and 878 km to Paris.
        QTest::newRow("closest by distance") << QList{paris, warsaw, prague} << berlin << "prague";
        QTest::newRow("offline closest skipped")
            << QList{paris, at("prague", 50.08, 14.43, "CZ", false), warsaw} << berlin << "warsaw";
        QTest::newRow("tie goes to the earlier")
            << QList{at("a", 10, 10), at("b", 10, 10), at("c", 10, 10)} << berlin << "a";
        // The French server comes first in the list, so only a country match can give this result;
        // it also shows that a server's code may be in lower case.
        QTest::newRow("no server coordinates: country code")
            << QList{at("fr", {}, {}, "FR"), at("de", {}, {}, "de")} << berlin << "de";
        // If 0, 0 were valid, the first server would be the only one with coordinates and would
        // win.
        QTest::newRow("placeholder coordinates count as none")
            << QList{at("zero", 0, 0, "FR"), at("de", {}, {}, "DE")} << berlin << "de";
        QTest::newRow("no match: first online")
            << QList{at("off", {}, {}, "US", false), at("us", {}, {}, "US"), at("ca", {}, {}, "CA")} << berlin
            << "us";
        QTest::newRow("position without coordinates")
            << QList{paris, at("pl", {}, {}, "PL")} << std::optional(position({}, {}, "PL")) << "pl";
        QTest::newRow("no position") << QList{paris, warsaw} << std::optional<GeoPosition>{} << "paris";
        QTest::newRow("nothing online") << QList{at("x", 1, 1, "DE", false)} << berlin << "";
        QTest::newRow("empty list") << QList<VpnServer>{} << berlin << "";
    }
    void pickNearestServer() {
        QFETCH(QList<VpnServer>, servers);
        QFETCH(std::optional<GeoPosition>, where);
        QFETCH(QString, expected);
        const std::optional<VpnServer> picked = halvex::pickNearestServer(servers, where);
        QCOMPARE(picked ? picked->id : QString(), expected);
    }

    // The scripted answer changes between the two calls, so getting the German position again
    // proves that the first result was kept. The lookup count confirms it.
    void lookupIsStoredAndNotRepeatedInThisRun() {
        Fixture f;
        QCOMPARE(f.resolve(), std::optional(f.answer));
        const auto stored = f.preferences.getString(UserPositionNotifier::kLastPositionKey);
        QVERIFY(stored);
        QCOMPARE(GeoPosition::fromJson(QJsonDocument::fromJson(stored->toUtf8()).object()), f.answer);

        f.clock.advance(10min);
        f.answer = position(48.8, 2.3, "FR");
        QCOMPARE(f.resolve(), std::optional(position(52.5, 13.4, "DE")));
        QCOMPARE(f.lookups, 1);
    }

    void storedPositionIsUsedWhileATunnelIsUp() {
        Fixture f;
        // Written after the notifier was made, so the stored text has to be read no earlier than
        // in resolve().
        f.preferences.setString(UserPositionNotifier::kLastPositionKey,
                                QStringLiteral(R"({"country_code":"NL","lat":52.37,"lon":4.9})"));
        f.status = VpnConnectionStatus::connected;
        QCOMPARE(f.resolve(), std::optional(position(52.37, 4.9, "NL")));
        // Disconnected on the last reading, but the engine reports a tunnel after syncing.
        f.status = VpnConnectionStatus::disconnected;
        // The first status reading says disconnected, so the stored position is used here only if
        // the refreshed status counts as well.
        f.statusAfterRefresh = VpnConnectionStatus::connecting;
        f.clock.advance(2min);
        QCOMPARE(f.resolve(), std::optional(position(52.37, 4.9, "NL")));
        // Covers both calls: neither kind of tunnel report led to a lookup.
        QCOMPARE(f.lookups, 0);
    }

    void lookupAnsweredThroughANewTunnelIsDiscarded() {
        Fixture f;
        // The tunnel comes up while the lookup runs, so the checks before it pass and the one
        // after it must reject the answer, which is neither returned nor stored.
        f.statusAfterLookup = VpnConnectionStatus::connected;
        QCOMPARE(f.resolve(), std::nullopt);
        QVERIFY(!f.preferences.contains(UserPositionNotifier::kLastPositionKey));
    }

    // Text that is not JSON counts as no stored position, and being signed out rules out a lookup,
    // so nothing is left to return.
    void noLookupWhileSignedOutAndUnreadableStoreIgnored() {
        Fixture f;
        f.preferences.setString(UserPositionNotifier::kLastPositionKey, QStringLiteral("not json"));
        f.signedIn = false;
        QCOMPARE(f.resolve(), std::nullopt);
        QCOMPARE(f.lookups, 0);
    }

    void failedLookupIsRetriedAfterThePause() {
        Fixture f;
        f.fail = true;
        QCOMPARE(f.resolve(), std::nullopt);
        f.fail = false;
        // At 59 s the call returns nothing without a new lookup; one second more makes 60 s, and
        // the retry is allowed at exactly that point.
        f.clock.advance(59s);
        QCOMPARE(f.resolve(), std::nullopt);
        QCOMPARE(f.lookups, 1);
        f.clock.advance(1s);
        QCOMPARE(f.resolve(), std::optional(f.answer));
        QCOMPARE(f.lookups, 2);
    }

    void hangingLookupEndsAtItsLimit() {
        Fixture f;
        f.hold = std::make_shared<detail::Gate>();
        // The gate stays closed and the fake clock stands still, so the call can end only through
        // the 200 ms limit.
        QCOMPARE(f.resolve(), std::nullopt);
        f.hold->open();
    }

    // The first call is held at the gate when the second begins, so the second must join it; a
    // separate resolution would raise the lookup count to 2.
    void concurrentCallersShareOneResolution() {
        Fixture f;
        f.hold = std::make_shared<detail::Gate>();
        auto both = [&]() -> QCoro::Task<int> {
            auto first = f.notifier->resolve();
            auto second = f.notifier->resolve();
            f.hold->open();
            const auto a = co_await std::move(first);
            const auto b = co_await std::move(second);
            // Two empty answers would be equal too, so a value is required as well.
            co_return a == b && a.has_value() ? 1 : 0;
        };
        QCOMPARE(runTask(both()), 1);
        QCOMPARE(f.lookups, 1);
    }

    void disposedDuringTheLookupChangesNothing() {
        Fixture f;
        f.hold = std::make_shared<detail::Gate>();
        bool done = false;
        // Starts with a position so that the empty result checked below must have been assigned by
        // resolve().
        std::optional<GeoPosition> answer = position(1, 1);
        auto pending = [&]() -> QCoro::Task<void> {
            answer = co_await f.notifier->resolve();
            done = true;
        }();
        // Disposal comes before the gate opens, so the lookup still delivers its answer, to a
        // notifier that must no longer use it.
        f.notifier->dispose();
        f.hold->open();
        // Polls while events run, which the waiting coroutine needs in order to resume.
        QTRY_VERIFY(done);
        QCOMPARE(answer, std::nullopt);
        QVERIFY(!f.notifier->state());
        QVERIFY(!f.preferences.contains(UserPositionNotifier::kLastPositionKey));
    }
};

// No GUI is needed, but the application object is, for the event loop behind the coroutines and
// timers.
QTEST_GUILESS_MAIN(GeoTest)
#include "geo_test.moc"
