// The server list: loading, the ping pass, refreshes, invalidation and what the VPN
// screen shows.

#include "core/servers/filtered_servers.h"
#include "core/servers/vpn_server_list.h"

#include <QSignalSpy>
#include <QTest>

#include "fake_pinger.h"
#include "models/failures.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::FakePinger;
using halvex::test::runTask;

namespace {

VpnServer server(const QString& id, ServerRegion region = ServerRegion::europe, bool online = true) {
    VpnServer s;
    s.id = id;
    s.name = QStringLiteral("Server ") + id;
    s.city = QStringLiteral("City ") + id;
    s.country = QStringLiteral("Country ") + id;
    s.countryCode = QStringLiteral("C") + id;
    s.ip = QStringLiteral("10.0.0.") + id;
    s.region = region;
    s.online = online;
    return s;
}

// Reduces a list to its ids, so one comparison checks both which servers are there and their
// order.
QStringList idsOf(const QList<VpnServer>& servers) {
    QStringList ids;
    for (const VpnServer& s : servers) ids.append(s.id);
    return ids;
}

// A provider whose answers the test scripts; each fetch may be held until released.
struct Provider {
    QList<QList<VpnServer>> answers;  // one per fetch; the last repeats
    bool fail = false;
    bool signedIn = true;
    int fetches = 0;
    std::shared_ptr<detail::Gate> hold;

    QCoro::Task<QList<VpnServer>> fetch() {
        ++fetches;
        // The count is already raised, so fetch 1 takes index 0; with three answers, fetches 3 and
        // 4 both take index 2. The answer is picked before the wait, so a held fetch returns what
        // was scripted when it began.
        const QList<VpnServer> answer = answers.isEmpty() ? QList<VpnServer>{}
                                                          : answers.value(std::min<qsizetype>(fetches, answers.size()) - 1);
        // An open gate is not awaited, since its signal has already gone out and the fetch would
        // wait for ever.
        if (hold && !hold->isOpen()) co_await qCoro(hold.get(), &detail::Gate::opened);
        // Read after the wait, so a test can still turn a held fetch into a failure. A failed
        // fetch is counted like any other.
        if (fail) throw ApiException(api_failure::kServerError, QStringLiteral("HTTP 500"), 500);
        co_return answer;
    }
};

// The list's callbacks capture `this`, so a Fixture must stay where it was built. The list is
// declared last and so lets go of its reference before the provider it calls is destroyed.
struct Fixture {
    Provider provider;
    std::shared_ptr<FakePinger> pinger = std::make_shared<FakePinger>();
    std::shared_ptr<VpnServerList> list;

    Fixture() {
        VpnServerList::Dependencies deps;
        // Both callbacks read the provider at each call, so a test can change its answers or the
        // sign-in state between steps.
        deps.fetch = [this] { return provider.fetch(); };
        deps.signedIn = [this] { return provider.signedIn; };
        deps.pinger = pinger;
        list = std::make_shared<VpnServerList>(std::move(deps));
    }

    void waitForPings() { QTRY_VERIFY(!list->pingRunning()); }
};

}  // namespace

// Each case builds its own Fixture, so no list, ping or fetch count carries over from one case to
// the next.
class ServerListTest : public QObject {
    Q_OBJECT
private slots:
    void loadedListIsPingedOnceAndPublishedOnce() {
        Fixture f;
        QList<VpnServer> servers;
        for (int i = 1; i <= 25; ++i) servers.append(server(QString::number(i)));
        f.provider.answers = {servers};
        // Set up before the first read, so that the one publication of the ping pass cannot slip
        // by uncounted.
        QSignalSpy published(f.list.get(), &VpnServerList::pingsChanged);

        QCOMPARE(runTask(f.list->servers()), servers);
        // The list is handed out while its pings are still running; readers do not wait for them.
        QVERIFY(f.list->pingRunning());
        QCOMPARE(runTask(f.list->servers()), servers);  // a second read starts no second pass
        f.waitForPings();
        // 25 pings but one signal: the map is published as a whole when the pass ends, not ping by
        // ping.
        QCOMPARE(published.size(), 1);
        QCOMPARE(f.list->pings().size(), 25);
        QCOMPARE(f.pinger->asked.size(), 25);
        QCOMPARE(f.provider.fetches, 1);
    }

    void emptyOrFailedAnswerGivesAnEmptyListAndNoPings_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("empty answer") << false;
        QTest::newRow("failure") << true;
    }
    void emptyOrFailedAnswerGivesAnEmptyListAndNoPings() {
        QFETCH(bool, fail);
        Fixture f;
        f.provider.fail = fail;
        // The provider's exception does not reach the reader, who gets an empty list in both rows.
        QVERIFY(runTask(f.list->servers()).isEmpty());
        // An empty result still counts as loaded; otherwise the screen would keep its spinner.
        QVERIFY(!f.list->loading());
        QVERIFY(!f.list->pingRunning());
        QVERIFY(f.pinger->asked.isEmpty());
    }

    // Each row changes one thing in the second list. The rows marked true are differences that a
    // refresh ignores, so a new list that differs only in country text, region, WireGuard flag or
    // ping does not replace the old one.
    void sameServersComparesWhatTheListShowsAndConnectsTo_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("same");
        QTest::newRow("country text") << "country" << true;
        QTest::newRow("region") << "region" << true;
        QTest::newRow("wireguard flag") << "wireGuard" << true;
        QTest::newRow("ping") << "pingMs" << true;
        QTest::newRow("id") << "id" << false;
        QTest::newRow("online") << "online" << false;
        QTest::newRow("name") << "name" << false;
        QTest::newRow("city") << "city" << false;
        QTest::newRow("country code") << "countryCode" << false;
        QTest::newRow("address") << "ip" << false;
        QTest::newRow("latitude") << "lat" << false;
        QTest::newRow("longitude") << "lon" << false;
        QTest::newRow("length") << "length" << false;
    }
    void sameServersComparesWhatTheListShowsAndConnectsTo() {
        QFETCH(QString, field);
        QFETCH(bool, same);
        const QList<VpnServer> a{server("1"), server("2")};
        QList<VpnServer> b = a;
        // The second server is the one changed, so a comparison that stopped after the first would
        // fail. Writing through `b` detaches it from `a`, which keeps its values.
        VpnServer& s = b[1];
        if (field == "country") s.country = "Elsewhere";
        if (field == "region") s.region = ServerRegion::asia;
        if (field == "wireGuard") s.wireGuard = !s.wireGuard;
        if (field == "pingMs") s.pingMs = 40;
        if (field == "id") s.id = "9";
        if (field == "online") s.online = false;
        if (field == "name") s.name = "Other";
        if (field == "city") s.city = "Other";
        if (field == "countryCode") s.countryCode = "XX";
        if (field == "ip") s.ip = "10.9.9.9";
        if (field == "lat") s.lat = 1.5;
        if (field == "lon") s.lon = 1.5;
        // Comes last because appending can move the elements, after which `s` must not be used.
        if (field == "length") b.append(server("3"));
        QCOMPARE(VpnServerList::sameServers(a, b), same);
    }

    void refreshKeepsAnEqualListAndPublishesADifferentOne() {
        Fixture f;
        const QList<VpnServer> first{server("1"), server("2")};
        QList<VpnServer> renamedCountry = first;
        renamedCountry[0].country = "Renamed";
        QList<VpnServer> changed = first;
        changed[1].online = false;
        // One answer per fetch: the first load gets `first`, the first refresh `renamedCountry`
        // and the second refresh `changed`.
        f.provider.answers = {first, renamedCountry, changed};
        runTask(f.list->servers());
        f.waitForPings();
        // Created after the load, so only signals caused by the refreshes are counted.
        QSignalSpy changes(f.list.get(), &VpnServerList::changed);

        runTask(f.list->refreshFromProvider());
        // Only the country text differs, which sameServers() treats as equal, so the refresh
        // leaves no trace.
        QVERIFY(!f.list->refreshed());
        QCOMPARE(changes.size(), 0);

        runTask(f.list->refreshFromProvider());
        QCOMPARE(f.list->refreshed(), std::optional(changed));
        // servers() now answers with the refreshed list, not with the one loaded first.
        QCOMPARE(runTask(f.list->servers()), changed);
        // Refreshing twice gave one signal, the one for the list that really differs.
        QCOMPARE(changes.size(), 1);
        // The new list keeps the old pings and is not pinged again.
        QCOMPARE(f.pinger->asked.size(), 2);
        QCOMPARE(f.list->pings().size(), 2);
    }

    void refreshDoesNothingWhenSignedOutEmptyOrFailing() {
        Fixture f;
        f.provider.answers = {{server("1")}, {}};
        runTask(f.list->servers());
        f.provider.signedIn = false;
        runTask(f.list->refreshFromProvider());
        // Still 1 from the first load: signed out, the refresh stops before it asks the provider.
        QCOMPARE(f.provider.fetches, 1);

        f.provider.signedIn = true;
        runTask(f.list->refreshFromProvider());  // empty answer
        f.provider.fail = true;
        runTask(f.list->refreshFromProvider());  // failure, swallowed
        QVERIFY(!f.list->refreshed());
        // The load, the empty answer and the failure make three, so the last two refreshes did ask
        // and their outcome was discarded.
        QCOMPARE(f.provider.fetches, 3);
    }

    void signOutDuringARefreshDropsItsAnswer() {
        Fixture f;
        f.provider.answers = {{server("1")}, {server("2")}};
        runTask(f.list->servers());
        // The gate is added only after the first load, so the refresh is the one fetch that waits.
        f.provider.hold = std::make_shared<detail::Gate>();
        bool done = false;
        auto refresh = [&]() -> QCoro::Task<void> {
            co_await f.list->refreshFromProvider();
            done = true;
        }();
        // Sign-out and invalidation both happen while the fetch is held, so its answer, server 2,
        // belongs to a session that is over.
        f.provider.signedIn = false;
        f.list->invalidate();
        f.provider.hold->open();
        // Without this wait the check below could pass merely because the answer had not arrived
        // yet.
        QTRY_VERIFY(done);
        QVERIFY(!f.list->refreshed());
    }

    void invalidateDiscardsListRefreshAndPingsAndDropsAPassUnderWay() {
        Fixture f;
        f.provider.answers = {{server("1"), server("2")}, {server("3")}};
        // Longer than the default wait, so the first ping pass is still running when the list is
        // invalidated.
        f.pinger->wait = 30ms;
        runTask(f.list->servers());
        QVERIFY(f.list->pingRunning());
        // Gives invalidate() a refreshed list to discard, next to the loaded list and the pass
        // under way.
        f.list->setRefreshed({server("1")});

        f.list->invalidate();
        QVERIFY(f.list->loading());
        QVERIFY(!f.list->refreshed());
        QVERIFY(f.list->pings().isEmpty());

        // The next read loads again and pings the new list; the old pass's map is dropped.
        QCOMPARE(idsOf(runTask(f.list->servers())), QStringList{"3"});
        f.waitForPings();
        // Keys 1 or 2 here would mean that the old pass had still published its results.
        QCOMPARE(f.list->pings().keys(), QStringList{"3"});
        QCOMPARE(f.provider.fetches, 2);
    }

    void disposedListIgnoresALateAnswer() {
        Fixture f;
        f.provider.answers = {{server("1")}};
        f.provider.hold = std::make_shared<detail::Gate>();
        // Starts the fetch, which stops at the closed gate, so the list is disposed with an answer
        // outstanding.
        f.list->ensureLoaded();
        QSignalSpy changes(f.list.get(), &VpnServerList::changed);
        f.list->dispose();
        f.provider.hold->open();
        // Silence is the expected outcome and gives nothing to wait for, so the event loop runs
        // for a fixed time in which a late answer could do harm.
        QTest::qWait(20);
        QCOMPARE(changes.size(), 0);
        QVERIFY(f.pinger->asked.isEmpty());

        // Disposed before any load: a read must still finish, with an empty list and without
        // asking the provider.
        Fixture never;
        never.list->dispose();
        QVERIFY(runTask(never.list->servers()).isEmpty());
        QCOMPARE(never.provider.fetches, 0);
    }

    void filterFillsPingsPutsOfflineLastAndKeepsOneRegion_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QStringList>("ids");
        // Online servers 1, 3 and 5 keep their list order, then come the offline 2 and 4. For
        // Europe the same rule gives 1 and 5, then 2.
        QTest::newRow("all regions") << "" << QStringList{"1", "3", "5", "2", "4"};
        QTest::newRow("europe") << "europe" << QStringList{"1", "5", "2"};
        QTest::newRow("americas") << "americas" << QStringList{"3", "4"};
        QTest::newRow("asia, none listed") << "asia" << QStringList{};
    }
    void filterFillsPingsPutsOfflineLastAndKeepsOneRegion() {
        QFETCH(QString, region);
        QFETCH(QStringList, ids);
        const QList<VpnServer> servers{server("1"), server("2", ServerRegion::europe, false),
                                       server("3", ServerRegion::americas),
                                       server("4", ServerRegion::americas, false), server("5")};
        // Besides the one real ping this covers a negative value, a zero and, for servers 2 and 4,
        // no entry at all.
        const PingMap pings{{"1", 35}, {"3", -1}, {"5", 0}};
        // The empty name of the first row gives no region, which means all of them.
        const QList<VpnServer> shown = filterServers(servers, pings, serverRegionFromName(region));
        QCOMPARE(idsOf(shown), ids);
        for (const VpnServer& s : shown) QCOMPARE(s.pingMs, s.id == "1" ? 35 : 0);  // only values above 0
    }

    void searchMatchesNameCityCodeOrCountryIgnoringCase_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty keeps all") << "" << QStringList{"1", "2"};
        QTest::newRow("name") << "SERVER 2" << QStringList{"2"};
        QTest::newRow("city") << "city 1" << QStringList{"1"};
        // Matches only the country code "C2"; the city reads "City 2" and does not contain "c2".
        // Each query is chosen so that one particular field has to be searched.
        QTest::newRow("code") << "c2" << QStringList{"2"};
        QTest::newRow("country") << "country" << QStringList{"1", "2"};
        QTest::newRow("nothing") << "zz" << QStringList{};
    }
    void searchMatchesNameCityCodeOrCountryIgnoringCase() {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        QCOMPARE(idsOf(applySearch({server("1"), server("2")}, query)), ids);
    }

    void viewShowsFilteredSearchedAndGroupedList() {
        Fixture f;
        f.provider.answers = {{server("1"), server("2", ServerRegion::middleEast), server("3", ServerRegion::americas),
                               server("4", ServerRegion::europe, false)}};
        f.pinger->answers.insert("10.0.0.1", 42);
        // Holds the first fetch so that the loading state can be seen before any server arrives.
        f.provider.hold = std::make_shared<detail::Gate>();
        auto region = std::make_shared<SelectedRegion>();
        // Nothing in the test asks for the list; building the view is what starts the load.
        FilteredServers view(f.list, region);
        QVERIFY(view.loading());
        QVERIFY(view.shown().isEmpty());
        f.provider.hold->open();
        QTRY_VERIFY(!view.loading());
        f.waitForPings();

        // The flat list follows the provider's order and is not grouped by region; server 4 is
        // last because it is offline.
        QCOMPARE(idsOf(view.shown()), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(view.shown().first().pingMs, 42);
        const QVariantList sections = view.sectionsForQml();
        // Americas has server 3, Europe 1 and 4, the Middle East 2. Asia and Africa have none and
        // get no section.
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[0].toMap().value("label").toString(), QStringLiteral("Americas"));
        QCOMPARE(sections[1].toMap().value("region").toString(), QStringLiteral("europe"));
        QCOMPARE(sections[1].toMap().value("servers").toList().size(), 2);
        QCOMPARE(sections[2].toMap().value("label").toString(), QStringLiteral("Middle East"));

        view.setRegionName("europe");
        // Setting the region through the view writes to the shared holder, so others that use the
        // holder see it too.
        QCOMPARE(region->value(), std::optional(ServerRegion::europe));
        QCOMPARE(idsOf(view.shown()), (QStringList{"1", "4"}));
        view.setSearchText("server 4");
        QCOMPARE(idsOf(view.shown()), QStringList{"4"});
        // value() ignores the search: the region still holds 1 and 4 while only 4 is shown.
        QCOMPARE(idsOf(view.value()), (QStringList{"1", "4"}));
        view.setRegionName("");
        view.setSearchText("");
        QCOMPARE(view.shown().size(), 4);

        // Discarded while shown (sign-out, retry): loads again at once.
        f.provider.answers = {{server("7")}};
        // Reset so that the final count covers the reload alone.
        f.provider.fetches = 0;
        view.reload();
        QTRY_COMPARE(idsOf(view.shown()), QStringList{"7"});
        // Both reload() and the view's handler for the list's changed() call ensureLoaded(), yet
        // only one fetch may come of it.
        QCOMPARE(f.provider.fetches, 1);
    }
};

// The cases need an event loop for timers and queued work but create no window, so no GUI
// application is started.
QTEST_GUILESS_MAIN(ServerListTest)
#include "server_list_test.moc"
