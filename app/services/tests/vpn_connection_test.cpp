// The VPN connection against a scripted WireGuard engine.

#include "core/platform/testing/fakes.h"
#include "core/platform/testing/test_scope.h"
#include "core/vpn/vpn_status.h"
#include "providers/vpn_providers.h"
#include "http_test_server.h"
#include "scripted_vpn_service.h"
#include "task_runner.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace halvex;
using namespace halvex::testing;
using namespace std::chrono_literals;
using halvex::test::runTask;
using halvex::test::shortVpnTimings;

namespace {

// The name and id come back in the engine's call record as "connect Berlin 1 42", so changing
// either one breaks the test that counts that entry.
VpnServer berlin() {
    VpnServer s;
    s.id = "42";
    s.name = "Berlin 1";
    s.city = "Berlin";
    s.country = "Germany";
    s.countryCode = "DE";
    s.wireGuard = true;
    return s;
}

WgTunnelConfig tunnel() {
    WgTunnelConfig c;
    c.address = "10.8.0.5/32";
    c.peerPublicKey = "PEER";
    c.endpoint = "198.51.100.1:51820";
    c.allowedIps = {"0.0.0.0/0"};
    return c;
}

// The service with its scripted engine, its stores and a record of its status events.
struct Harness {
    // The default address lookup goes to a loopback port where nothing is expected to listen, so
    // it is refused locally and tests about other things need no network.
    explicit Harness(QString publicIpUrl = QStringLiteral("http://127.0.0.1:1/ip"),
                     VpnTimings timings = shortVpnTimings())
        : scripted(preferences, clock, std::move(publicIpUrl), timings) {
        // Connected in the constructor, ahead of start(), so events raised during initialisation
        // are recorded too. The lambda captures this, so a Harness must not be moved or copied.
        QObject::connect(service.get(), &VpnConnection::statusEvent,
                         [this](VpnConnectionStatus s) { events.append(nameOf(s)); });
    }

    // Runs initialisation to its end. Whatever a test scripts before this call shapes what
    // start-up finds; whatever it sets afterwards affects only later calls.
    void start() { runTask(service->initialize()); }
    WgConnectOutcome connect() { return runTask(service->connectWireGuard(berlin(), tunnel())); }

    FakePreferenceStore preferences;
    FakeClock clock;
    // Built from preferences and clock and read by the two members below it, so the declaration
    // order of these five must stay as it is.
    test::ScriptedVpnService scripted;
    FakeWireGuardEngine* wg = scripted.wg;
    std::shared_ptr<VpnConnection> service = scripted.service;
    // Names of the status events in order of arrival. Tests mostly compare it with QTRY_COMPARE,
    // which runs the event loop until the list matches or time runs out.
    QStringList events;
};

}  // namespace

// No test shares state with another: each builds its own Harness or scope. A slot ending in _data
// supplies the rows for the slot of the same name, which then runs once per row.
class VpnConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void startUpAdoptsARunningTunnelWithItsStoredServerAndTime() {
        Harness h;
        // Ten minutes before the fake clock's present, so the duration checked below can come only
        // from the stored time and not from the moment of start-up.
        const QDateTime since = h.clock.now().addSecs(-600);
        h.preferences.values["vpn_connected_server"] = berlin().toJsonText();
        h.preferences.values["vpn_connected_since"] = since.toMSecsSinceEpoch();
        h.preferences.values["vpn_wg_address"] = "10.8.0.5";
        // A running tunnel with a handshake 30 s old counts as connected. The stale handshake test
        // further down shows that 200 s is too old.
        h.wg->up = true;
        h.wg->handshake = h.clock.now().addSecs(-30);
        // Units step at 1024: 1536 / 1024 gives "1.5 KB", while 512 stays below the step and is
        // shown as "512 B".
        h.wg->rx = 1536;
        h.wg->tx = 512;
        h.start();

        QCOMPARE(h.service->status(), VpnConnectionStatus::connected);
        QCOMPARE(h.service->server()->name, QString("Berlin 1"));
        QCOMPARE(*h.service->connectedSince(), since);
        QCOMPARE(h.service->vpnIp(), QString("10.8.0.5"));
        QCOMPARE(h.service->traffic(), std::optional(VpnTraffic{"1.5 KB", "512 B"}));
        QVERIFY(h.service->isPolling());
        // 600 s from the stored start plus these 10 s make the 610,000 ms expected below.
        h.clock.advance(10s);
        QCOMPARE(h.service->connectionDuration(), std::chrono::milliseconds(610'000));
        // Adopting a running tunnel goes straight to "connected", with no "connecting" before it.
        QTRY_COMPARE(h.events, QStringList{"connected"});
    }

    void startUpWithoutStoredServerFallsBackToTheLastServer() {
        Harness h;
        VpnServer last = berlin();
        last.name = "Last used";
        h.preferences.values["vpn_last_server"] = last.toJsonText();
        h.wg->up = true;
        h.wg->handshake = h.clock.now();
        h.start();
        QCOMPARE(h.service->server()->name, QString("Last used"));
        // No start time was stored, so the connection counts from the present. Exact equality
        // works because the fake clock moves only when a test advances it.
        QCOMPARE(*h.service->connectedSince(), h.clock.now());
    }

    void startUpWithoutTunnelForgetsTheStoredConnection() {
        Harness h;
        h.preferences.values["vpn_connected_server"] = berlin().toJsonText();
        h.preferences.values["vpn_connected_since"] = qint64(1);
        h.preferences.values["vpn_wg_address"] = "10.8.0.5";
        h.start();
        QCOMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QVERIFY(!h.preferences.values.contains("vpn_connected_server"));
        QVERIFY(!h.preferences.values.contains("vpn_connected_since"));
        QVERIFY(!h.preferences.values.contains("vpn_wg_address"));
        QVERIFY(h.service->isReady());
        // Events may arrive through the event loop, so the list is given time to fill before it is
        // checked for being empty.
        QTest::qWait(30);
        QVERIFY(h.events.isEmpty());
    }

    void connectWithHandshake() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        QCOMPARE(h.service->status(), VpnConnectionStatus::connected);
        QCOMPARE(h.service->vpnIp(), QString("10.8.0.5"));
        // These three keys are the ones start-up reads to adopt a running tunnel, so a connect has
        // to write all of them for a restart to restore the server, the start time and the
        // address.
        QCOMPARE(h.preferences.getString("vpn_wg_address"), std::optional<QString>("10.8.0.5"));
        QCOMPARE(VpnServer::fromJsonText(*h.preferences.getString("vpn_connected_server"))->id, QString("42"));
        QCOMPARE(h.preferences.getInt("vpn_connected_since"), h.clock.now().toMSecsSinceEpoch());
        QCOMPARE(h.wg->count("connect Berlin 1 42"), 1);
        QCOMPARE(h.wg->lastConfig, std::optional(tunnel()));
        QVERIFY(h.service->isPolling());
        QTRY_COMPARE(h.events, (QStringList{"connecting", "connected"}));
    }

    void handshakeThatNeverComesFailsAndWaitsForTheCaller() {
        Harness h;
        h.wg->handshakeOnConnect = false;
        // Reappears in the failure detail below, which shows that the detail is put together from
        // the engine's last reading and is not a fixed text.
        h.wg->tx = 148;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::failed);
        QCOMPARE(h.service->wgFailure()->code(), QStringLiteral("handshake_timeout"));
        QCOMPARE(h.service->wgFailure()->detail(), QStringLiteral("up:true tx:148 rx:0"));
        // A failed WireGuard attempt stops its tunnel but keeps showing "connecting" and moves the
        // protocol to OpenVPN, so the caller can try that next. The state stays like this until
        // the caller acts, here by abandonFallback().
        QCOMPARE(h.service->status(), VpnConnectionStatus::connecting);
        QVERIFY(h.service->fallbackPending());
        QCOMPARE(h.service->protocol(), VpnProtocol::openVpn);
        QCOMPARE(h.wg->count("disconnect"), 1);

        h.service->abandonFallback();
        QCOMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QVERIFY(!h.service->server());
        // The failure itself raises no event; "disconnected" comes only once the fallback is given
        // up.
        QTRY_COMPARE(h.events, (QStringList{"connecting", "disconnected"}));
    }

    void failureReasons_data() {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("reason");
        // The host's code travels on unchanged; the detail is for the log.
        QTest::newRow("no readings") << 0 << "handshake_timeout: no-stats";
        QTest::newRow("readings fail") << 1 << "handshake_timeout: no-stats";
        QTest::newRow("host error")
            << 2 << "vpn_service_declined: The VPN service on this computer\n could not be reached.";
        QTest::newRow("host too slow") << 3 << "tunnel_timeout: the tunnel did not start within 1 s";
    }
    // The scenario number selects one fault to script. The handshake is held back in each of them,
    // so no attempt can succeed before its fault counts.
    void failureReasons() {
        QFETCH(int, scenario);
        Harness h;
        h.wg->handshakeOnConnect = false;
        if (scenario == 0) h.wg->statsNoAnswer = true;
        if (scenario == 1) h.wg->statsFail = true;
        if (scenario == 2)
            h.wg->connectError = PlatformException("vpn_service_declined",
                                                   "The VPN service on this computer\n could not be reached.");
        // Longer than the 1 s start limit named in the expected text, so the attempt ends on the
        // limit and not on an answer from the engine.
        if (scenario == 3) h.wg->connectDelay = 1500ms;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::failed);
        // QTEST compares with the column "reason" of the current row. Code and detail are joined
        // into one string so that a single column covers both.
        QTEST(h.service->wgFailure()->code() + QStringLiteral(": ") + h.service->wgFailure()->detail(), "reason");
        QCOMPARE(h.service->status(), VpnConnectionStatus::connecting);
    }

    void disconnectDuringTheHandshakeWaitCancels() {
        Harness h;
        h.wg->handshakeOnConnect = false;
        h.start();
        // connect() below holds the test body until it has an outcome, so the press has to come
        // from inside a reading. The disconnect is started without waiting for it, because the
        // hook must return for that reading to finish.
        h.wg->onStats = [&](int call) {
            if (call == 2) fireAndForget(h.service->disconnect());  // pressed while waiting
        };
        QCOMPARE(h.connect(), WgConnectOutcome::cancelled);
        // The cancelled attempt may return before the separately started disconnect has finished,
        // hence the repeated check.
        QTRY_COMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QTRY_COMPARE(h.events, (QStringList{"connecting", "disconnecting", "disconnected"}));
        QVERIFY(!h.service->fallbackPending());
    }

    void syncReadingFromBeforeAConnectDoesNotUndoIt() {
        Harness h;
        h.start();
        // Set after start() so that start-up stays quick. The delay keeps the sync's reading on
        // its way while the connect below begins.
        h.wg->statsDelay = 50ms;
        auto sync = h.service->refreshStatus();  // its reading predates the tunnel
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        runTask(std::move(sync));
        // Taking over the old reading, which knows no tunnel, would drop the address and stop the
        // polling. The sync has run to its end by now, so these checks see its full effect.
        QCOMPARE(h.service->protocol(), VpnProtocol::wireGuard);
        QCOMPARE(h.service->vpnIp(), QString("10.8.0.5"));
        QVERIFY(h.service->isPolling());
    }

    // A server switch: disconnect, then connect again, while the first attempt still waits
    // for a reading of the old tunnel that carries its handshake.
    void readingOfTheOldTunnelDoesNotFinishTheNextAttempt() {
        Harness h;
        h.wg->handshakeOnConnect = false;
        h.wg->statsDelay = 60ms;
        h.start();
        // A coroutine lambda finds its captures through the closure object, not through the
        // coroutine frame. The closure is therefore a named local that lives until the task held
        // in second has finished, not a temporary.
        auto switchServer = [&]() -> QCoro::Task<WgConnectOutcome> {
            co_await h.service->disconnect();
            co_return co_await h.service->connectWireGuard(berlin(), tunnel());
        };
        // Keeps the switch started in the hook so it can be awaited after the first attempt
        // returns. If it is still empty then, the hook never reached its second reading.
        std::optional<QCoro::Task<WgConnectOutcome>> second;
        h.wg->onStats = [&](int call) {
            if (call != 2) return;
            // The script changes inside the reading that the first attempt is waiting for. That
            // attempt therefore receives a valid handshake although the switch has already begun,
            // and it still has to end as cancelled.
            h.wg->handshake = h.clock.now();  // in this reading: the old tunnel's handshake
            h.wg->handshakeOnConnect = true;  // the new tunnel gets its own
            second.emplace(switchServer());
        };

        QCOMPARE(h.connect(), WgConnectOutcome::cancelled);
        QVERIFY(second);
        QCOMPARE(runTask(std::move(*second)), WgConnectOutcome::connected);
        QCOMPARE(h.service->status(), VpnConnectionStatus::connected);
        // The late end of the first attempt must not take down the tunnel of the second, nor stop
        // its polling.
        QVERIFY(h.wg->up);
        QVERIFY(h.service->isPolling());
        QTRY_COMPARE(h.events, (QStringList{"connecting", "disconnecting", "disconnected", "connecting", "connected"}));
    }

    // A reading asked for before a disconnect never brings "connected" back, whether it
    // arrives while the tunnel stops or after.
    void syncReadingFromBeforeADisconnectDoesNotUndoIt_data() {
        QTest::addColumn<int>("settleMs");
        // The reading takes 60 ms. With a settle time of 10 ms the disconnect is over before it
        // arrives; with 150 ms the tunnel is still stopping.
        QTest::newRow("arrives after the disconnect") << 10;
        QTest::newRow("arrives during the disconnect") << 150;
    }
    void syncReadingFromBeforeADisconnectDoesNotUndoIt() {
        QFETCH(int, settleMs);
        VpnTimings timings = shortVpnTimings();
        timings.disconnectSettle = std::chrono::milliseconds(settleMs);
        Harness h(QStringLiteral("http://127.0.0.1:1/ip"), timings);
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        // Slowed only after the connect, so that the connect is not held up and only the sync's
        // reading is late.
        h.wg->statsDelay = 60ms;
        auto sync = h.service->refreshStatus();  // its reading: up, with a fresh handshake
        auto stop = h.service->disconnect();      // pressed while that reading is on its way
        // Waiting for the sync first fixes the moment of the next check at about 60 ms: a settle
        // time of 150 ms still shows "disconnecting", one of 10 ms already "disconnected".
        runTask(std::move(sync));
        QCOMPARE(h.service->status(),
                 settleMs > 60 ? VpnConnectionStatus::disconnecting : VpnConnectionStatus::disconnected);
        runTask(std::move(stop));
        QCOMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QVERIFY(!h.service->isPolling());
        QTRY_COMPARE(h.events, (QStringList{"connecting", "connected", "disconnecting", "disconnected"}));
    }

    void secondConnectWhileOneStartsIsCancelled() {
        Harness h;
        // Holds the first attempt inside the engine, so the second one arrives while it is open.
        // The second is turned away without reaching the engine, which is why one connect is
        // counted at the end.
        h.wg->connectDelay = 100ms;
        h.start();
        auto first = h.service->connectWireGuard(berlin(), tunnel());
        QCOMPARE(runTask(h.service->connectWireGuard(berlin(), tunnel()), 50), WgConnectOutcome::cancelled);
        QCOMPARE(runTask(std::move(first)), WgConnectOutcome::connected);
        QCOMPARE(h.wg->count("connect"), 1);
    }

    void withoutWireGuardSupportConnectFailsAtOnce() {
        Harness h;
        // Set before start(), because support is asked for during initialisation.
        h.wg->supported = false;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::failed);
        QCOMPARE(h.service->wgFailure()->code(), QStringLiteral("unsupported"));
        // Unlike a handshake that never comes, this failure happens before any attempt begins, so
        // the status does not stay at "connecting".
        QCOMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(h.service->wireGuardUnsupportedReason(), std::optional<QString>("service_declined"));
        QVERIFY(!runTask(h.service->wireGuardPublicKey()));
        QCOMPARE(h.wg->count("connect"), 0);
    }

    void publicKeyIsTheSameAtEveryAsk() {
        Harness h;
        h.start();
        QCOMPARE(runTask(h.service->wireGuardPublicKey()), std::optional<QString>("PUBKEY"));
        QCOMPARE(runTask(h.service->wireGuardPublicKey()), std::optional<QString>("PUBKEY"));
    }

    void staleHandshakeShowsConnectingUntilTheNextOne() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        const QDateTime since = *h.service->connectedSince();

        // Only the fake clock jumps; the polls run in real time. The next poll compares the old
        // handshake with the new time, so the changes below are waited for.
        h.clock.advance(200s);  // the last handshake is now 200 s old
        QTRY_COMPARE(h.service->status(), VpnConnectionStatus::connecting);
        QVERIFY(!h.service->traffic());

        h.wg->handshake = h.clock.now();
        h.wg->rx = 10;
        QTRY_COMPARE(h.service->status(), VpnConnectionStatus::connected);
        // A gap between handshakes is not a new connection: the start time survives it, and the
        // duration keeps counting from the first connect.
        QCOMPARE(*h.service->connectedSince(), since);
        QCOMPARE(h.service->traffic()->downloaded, QString("10 B"));
        QTRY_COMPARE(h.events, (QStringList{"connecting", "connected", "connecting", "connected"}));
    }

    void tunnelStoppedOutsideTheAppEndsTheConnection() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        // Changes the engine's state without calling disconnect(), so the service can learn of it
        // only through its own poll.
        h.wg->up = false;
        QTRY_COMPARE_WITH_TIMEOUT(h.service->status(), VpnConnectionStatus::disconnected, 1000);
        QVERIFY(!h.preferences.values.contains("vpn_connected_server"));
        QVERIFY(!h.service->isPolling());
    }

    void failedPollReadingsChangeNothing() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        h.wg->statsFail = true;
        // Spans several ticks of the 50 ms poll. A reading that fails says nothing about the
        // tunnel, so it must not count as a tunnel that is down.
        QTest::qWait(200);
        QCOMPARE(h.service->status(), VpnConnectionStatus::connected);
    }

    void pollsDoNotOverlap() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        h.wg->statsDelay = 200ms;
        const int before = h.wg->statsCalls;
        QTest::qWait(500);  // ten ticks of the 50 ms poll
        // A reading takes 200 ms, so without overlap about three can start in 500 ms, near 50, 250
        // and 450 ms. One per tick would make about ten.
        QVERIFY2(h.wg->statsCalls - before <= 3, qPrintable(QString::number(h.wg->statsCalls - before)));
    }

    void disconnectStopsTheTunnelEvenWhenTheHostFails() {
        Harness h;
        h.start();
        QCOMPARE(h.connect(), WgConnectOutcome::connected);
        // The engine reports an error for the stop, yet the service still ends up disconnected and
        // clears its address and stored key. The count of one shows that it does not ask again.
        h.wg->disconnectError = PlatformException("wireguard", "The VPN could not connect.");
        runTask(h.service->disconnect());
        QCOMPARE(h.service->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(h.wg->count("disconnect"), 1);
        QCOMPARE(h.service->vpnIp(), QString());
        QVERIFY(!h.preferences.values.contains("vpn_wg_address"));
    }

    void publicAddress_data() {
        QTest::addColumn<int>("status");     // of the echo service; 0: unreachable
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("padding");  // bytes of blanks after the answer's object
        QTest::newRow("found") << 200 << "" << "203.0.113.7" << 0;
        QTest::newRow("refused keeps cache") << 0 << "198.51.100.9" << "198.51.100.9" << 0;
        QTest::newRow("refused without cache") << 0 << "" << "Unavailable" << 0;
        // A server that answers with another status clears the shown address even though one is
        // cached, while a refused connection keeps the cached one.
        QTest::newRow("other status") << 503 << "198.51.100.9" << "" << 0;
        // The object at the start is valid, but 8 KiB of blanks push the answer over the limit, so
        // it is dropped whole and the cached address stays.
        QTest::newRow("answer over 4 KiB keeps cache") << 200 << "198.51.100.9" << "198.51.100.9" << 8 * 1024;
    }
    void publicAddress() {
        QFETCH(int, status);
        QFETCH(QString, cached);
        QFETCH(QString, expected);
        QFETCH(int, padding);
        halvex::test::HttpTestServer echo([&](const halvex::test::HttpRequest&) {
            return halvex::test::HttpResponse{status, R"({"ip":"203.0.113.7"})" + QByteArray(padding, ' ')};
        });
        Harness h(status ? QStringLiteral("http://127.0.0.1:%1/ip").arg(echo.port()) : QStringLiteral("http://127.0.0.1:1/ip"));
        // Stored only when the row has a value, so an empty cell means that the key is absent, not
        // that it holds an empty text.
        if (!cached.isEmpty()) h.preferences.values["vpn_real_ip"] = cached;
        h.start();
        // Checks that the lookup reached the server; a row with status 0 never contacts it.
        if (status) QTRY_COMPARE(echo.requests.size(), 1);
        // In rows that keep the cache the expected address may already stand before the answer is
        // handled. The pause gives a wrong change time to show.
        QTest::qWait(50);
        QTRY_COMPARE(h.service->realIp(), expected);
        // After a good answer the new address is stored for the next start; after the oversized
        // one the stored address must be unchanged.
        if (status == 200) QCOMPARE(h.preferences.getString("vpn_real_ip"), std::optional<QString>(expected));
    }

    // The status holder made at start-up shows the address found by then, not the empty
    // one of the moment it was made, and keeps it once shown.
    void statusHolderShowsThePublicAddressAsFirstRead() {
        // The server's lambda holds this by reference, so assigning to it later changes what the
        // next lookup returns.
        QString answer = QStringLiteral("203.0.113.7");
        halvex::test::HttpTestServer echo([&](const halvex::test::HttpRequest&) {
            return halvex::test::HttpResponse{200, QStringLiteral(R"({"ip":"%1"})").arg(answer).toUtf8()};
        });
        Harness h(QStringLiteral("http://127.0.0.1:%1/ip").arg(echo.port()));
        h.start();
        // Made right after start-up, while the lookup may still be running, so it must not fix on
        // the address of this moment.
        VpnStatus status(h.service);
        QTRY_COMPARE(h.service->realIp(), QStringLiteral("203.0.113.7"));
        QCOMPARE(status.realIp(), QStringLiteral("203.0.113.7"));
        answer = QStringLiteral("198.51.100.20");
        h.service->refreshPublicIp();
        QTRY_COMPARE(h.service->realIp(), QStringLiteral("198.51.100.20"));
        // The service has moved on to the second address, but the holder keeps the one it returned
        // above.
        QCOMPARE(status.realIp(), QStringLiteral("203.0.113.7"));
    }

    void scopeBuildsTheServiceOverTheHostChannel() {
        AppConfig config;
        config.publicIpUrl = QStringLiteral("http://127.0.0.1:1/ip");
        AppTimings timings;
        timings.vpn = shortVpnTimings();
        halvex::testing::TestScope t(config, timings);
        QStringList asked;
        // Registered before the provider is read, because that read creates the service and sets
        // off its start-up questions. Each method is noted before it is answered, so an unexpected
        // call would also appear in the comparison below.
        t.channels->setHandler("app.halvex.client/wireguard", [&](const MethodCall& call, MethodResult result) {
            asked << call.method;
            if (call.method == QLatin1String("isSupported")) return result.success(true);
            if (call.method == QLatin1String("stats")) return result.success(QVariantMap{{"up", false}});
            result.notImplemented();
        });
        VpnConnection& service = t.scope->read(vpnConnectionProvider);
        QTRY_VERIFY(service.isReady());
        QVERIFY(service.wireGuardSupported());
        QCOMPARE(asked, (QStringList{"isSupported", "stats"}));

        // Without the host's bridge a fresh service knows why it cannot connect.
        t.channels->removeHandler("app.halvex.client/wireguard");
        // The existing service has already had its answer on support. Invalidating the provider
        // makes the next read build a service that starts up without the bridge.
        t.scope->invalidate(vpnConnectionProvider);
        VpnConnection& fresh = t.scope->read(vpnConnectionProvider);
        QTRY_VERIFY(fresh.isReady());
        QCOMPARE(fresh.wireGuardUnsupportedReason(), std::optional<QString>("no_engine"));
    }

    void disposedServiceChangesNothingAfterAWait() {
        Harness h;
        // Without a handshake the attempt stays open, so dispose() falls into one of its waits.
        // The attempt must then end as cancelled, not as failed, and start no polling.
        h.wg->handshakeOnConnect = false;
        h.start();
        auto attempt = h.service->connectWireGuard(berlin(), tunnel());
        h.service->dispose();
        QCOMPARE(runTask(std::move(attempt)), WgConnectOutcome::cancelled);
        QVERIFY(!h.service->isPolling());
    }
};

// Nothing here needs a window, but timers and sockets need an event loop, which the core
// application object created by this macro provides.
QTEST_GUILESS_MAIN(VpnConnectionTest)
#include "vpn_connection_test.moc"
