// The WireGuard engine over the host's method channel.

#include "models/failures.h"
#include "services/vpn_engines.h"
#include "task_runner.h"

#include <QTest>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

using namespace halvex;
using halvex::test::runTask;

namespace {

// The engine sends its calls on this channel; a handler under another name would not get them.
const QString kChannel = QStringLiteral("app.halvex.client/wireguard");

// A host that answers each method from a table and records the calls.
struct Host {
    // The call is recorded before the lookup, so a method without an answer shows up in calls too
    // and then ends as not implemented. The handler captures this, so a Host has to stay where it
    // was built.
    Host() {
        registry.setHandler(kChannel, [this](const MethodCall& call, MethodResult result) {
            calls.append(call);
            const auto it = answers.find(call.method);
            if (it == answers.end()) return result.notImplemented();
            it->second(call, std::move(result));
        });
    }
    // The lambda keeps its own copy of the value and gives it on each call, until a later answer
    // or fail for the same method replaces the entry.
    void answer(const QString& method, QVariant value) {
        answers[method] = [value](const MethodCall&, MethodResult r) { r.success(value); };
    }
    void fail(const QString& method, QString code) {
        answers[method] = [code](const MethodCall&, MethodResult r) { r.error(code, "failed"); };
    }

    // Declared before the engine, which holds its address: members are destroyed in reverse, so
    // the registry outlives the engine.
    ChannelRegistry registry;
    std::map<QString, std::function<void(const MethodCall&, MethodResult)>> answers;
    QList<MethodCall> calls;
    MethodChannelWireGuardEngine engine{&registry, [] { return QStringLiteral("Acme VPN"); }};
};

}  // namespace

class VpnEnginesTest : public QObject {
    Q_OBJECT
private slots:
    void supportQuery_data() {
        QTest::addColumn<int>("kind");  // 0: answer, 1: channel error, 2: no handler
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("reason");
        // A non-empty text is taken as the host's own reason; an empty text or a number gives the
        // general "engine".
        QTest::newRow("host reason") << 0 << QVariant("service_declined") << "service_declined";
        QTest::newRow("empty text") << 0 << QVariant("") << "engine";
        QTest::newRow("number") << 0 << QVariant(1) << "engine";
        QTest::newRow("channel error") << 1 << QVariant() << "error";
        QTest::newRow("no bridge") << 2 << QVariant() << "no_engine";
    }
    void supportQuery() {
        QFETCH(int, kind);
        QFETCH(QVariant, answer);
        Host host;
        if (kind == 0) host.answer("isSupported", answer);
        if (kind == 1) host.fail("isSupported", "vpn_service");
        // Runs after the engine was built, so the missing handler is met at the call and not at
        // construction.
        if (kind == 2) host.registry.removeHandler(kChannel);
        QVERIFY(!runTask(host.engine.isSupported()));
        QTEST(*host.engine.unsupportedReason(), "reason");

        // A "no" is asked again; a "yes" is remembered.
        host.registry = ChannelRegistry();
        // The new registry was assigned into the same object, so the engine's pointer still holds.
        // Of the two queries below only the first may reach the host, which leaves the count at 1.
        int asked = 0;
        host.registry.setHandler(kChannel, [&](const MethodCall&, MethodResult r) {
            ++asked;
            r.success(true);
        });
        QVERIFY(runTask(host.engine.isSupported()));
        QVERIFY(runTask(host.engine.isSupported()));
        QCOMPARE(asked, 1);
        QVERIFY(!host.engine.unsupportedReason());
    }

    // The service may go while the host still owes the answer (closing the app during
    // start-up); the late answer must not write into the engine's freed memory.
    void lateSupportAnswerAfterTheEngineWent() {
        ChannelRegistry registry;
        // Keeps the result after the handler returns, which leaves isSupported suspended until the
        // test answers.
        std::optional<MethodResult> owed;
        registry.setHandler(kChannel, [&](const MethodCall&, MethodResult r) { owed.emplace(std::move(r)); });

        constexpr unsigned char kFreed = 0xA5;
        // The engine is built in a local buffer so that its bytes may still be read after the
        // destructor ran; with heap memory the check itself would read freed memory.
        alignas(MethodChannelWireGuardEngine) unsigned char storage[sizeof(MethodChannelWireGuardEngine)];
        auto* engine = new (storage) MethodChannelWireGuardEngine(&registry, {});
        QCoro::Task<bool> asking = engine->isSupported();
        // A QCoro task starts running when it is called, so the host already has the request here.
        QVERIFY(owed);
        engine->~MethodChannelWireGuardEngine();
        std::memset(storage, kFreed, sizeof storage);

        // Resumes the waiting coroutine after its engine is gone: the caller still gets true, and
        // a write to a member would change one of the 0xA5 bytes.
        owed->success(true);
        QVERIFY(runTask(std::move(asking)));
        QVERIFY(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == kFreed; }));
    }

    void publicKey() {
        Host host;
        host.answer("publicKey", "KEY=");
        QCOMPARE(runTask(host.engine.publicKey()), QString("KEY="));
        // An empty key is refused as a StateError, while an error from the host keeps its code.
        host.answer("publicKey", "");
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(host.engine.publicKey()));
        host.fail("publicKey", "vpn_service_blocked");
        try {
            runTask(host.engine.publicKey());
            QFAIL("expected the channel error");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QString("vpn_service_blocked"));
        }
    }

    void connectSendsTheTunnelAndItsLabels() {
        Host host;
        host.answer("connect", QVariant());
        WgTunnelConfig config;
        config.address = "10.8.0.5/32";
        config.dns = {"10.8.0.1"};
        config.mtu = 1380;
        config.peerPublicKey = "PEER";
        config.endpoint = "198.51.100.1:51820";
        config.allowedIps = {"0.0.0.0/0", "::/0"};
        runTask(host.engine.connect(config, "Berlin 1", "42"));
        const QVariantMap args = host.calls.last().arguments.toMap();
        // The count also covers the arguments not compared by name below, so one added or dropped
        // fails here.
        QCOMPARE(args.size(), 10);
        QCOMPARE(args.value("address"), QVariant("10.8.0.5/32"));
        QCOMPARE(args.value("dns").toStringList(), QStringList{"10.8.0.1"});
        QCOMPARE(args.value("mtu").toLongLong(), 1380);
        QCOMPARE(args.value("allowedIps").toStringList(), (QStringList{"0.0.0.0/0", "::/0"}));
        // The config above leaves the keepalive unset, so 25 is a default.
        QCOMPARE(args.value("persistentKeepalive").toLongLong(), 25);
        QCOMPARE(args.value("name"), QVariant("Berlin 1"));
        QCOMPARE(args.value("serverId"), QVariant("42"));
        QCOMPARE(args.value("label"), QVariant("Acme VPN"));
    }

    void statsAnswers_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("isReading");
        QTest::addColumn<bool>("up");
        QTest::addColumn<qint64>("rx");
        QTest::addColumn<qint64>("handshakeMs");  // 0: none
        QTest::newRow("up without handshake")
            << QVariant(QVariantMap{{"up", true}, {"rx", 10}, {"tx", 5}, {"handshakeMs", 0}}) << true << true << qint64(10) << qint64(0);
        // A QVariant holding 1 converts to true, so this row fails if the engine converts the
        // value without checking its type.
        QTest::newRow("only true is up") << QVariant(QVariantMap{{"up", 1}}) << true << false << qint64(0) << qint64(0);
        // Fractions are cut, not rounded: 10.9 gives 10.
        QTest::newRow("reals truncated")
            << QVariant(QVariantMap{{"up", true}, {"rx", 10.9}, {"handshakeMs", 1700000000000.0}}) << true << true << qint64(10)
            << qint64(1700000000000);
        // QVariant would turn the text into 10, but the engine reads it as 0. The absent up field
        // reads as false.
        QTest::newRow("text counters are 0") << QVariant(QVariantMap{{"rx", "10"}}) << true << false << qint64(0) << qint64(0);
        QTest::newRow("not a map") << QVariant(QVariantList{}) << false << false << qint64(0) << qint64(0);
    }
    void statsAnswers() {
        QFETCH(QVariant, answer);
        QFETCH(bool, isReading);
        QFETCH(qint64, handshakeMs);
        Host host;
        host.answer("stats", answer);
        const std::optional<WgStats> reading = runTask(host.engine.stats());
        QCOMPARE(reading.has_value(), isReading);
        if (!reading) return;
        QTEST(reading->up, "up");
        QTEST(reading->rx, "rx");
        QCOMPARE(reading->lastHandshake.has_value(), handshakeMs > 0);
        if (handshakeMs > 0) QCOMPARE(reading->lastHandshake->toMSecsSinceEpoch(), handshakeMs);
    }

    void otherMethodsPassErrorsThrough() {
        Host host;
        host.fail("disconnect", "wireguard");
        QVERIFY_THROWS_EXCEPTION(PlatformException, runTask(host.engine.disconnect()));
        // No answer was registered for forget, so the host replies not implemented, which arrives
        // as a different exception.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, runTask(host.engine.forget()));
    }

    void noSystemIntegration() {
        NoSystemVpnControl control;
        QCOMPARE(runTask(control.readState()), VpnSystemState{});
    }
};

QTEST_GUILESS_MAIN(VpnEnginesTest)
#include "vpn_engines_test.moc"
