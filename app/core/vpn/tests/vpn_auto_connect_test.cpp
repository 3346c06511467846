// The orchestrator's automatic side: auto-connect at start and on return, its pause
// after a user's disconnect and its throttle, the choice of server, the held failure and
// the switch's outcomes.

#include "core/l10n/failure_text.h"
#include "orchestrator_rig.h"

using namespace halvex;
using namespace halvex::test;

namespace {

// Puts the preferences in the state an earlier run would leave, so call it before start(). For a
// user's choice the flag stays absent instead of being stored as false.
void storeLastServer(OrchestratorRig& rig, const VpnServer& s, bool autoPicked) {
    rig.preferences.setString("vpn_last_server", s.toJsonText());
    if (autoPicked) rig.preferences.setBool("vpn_last_server_auto", true);
}

// The failure held for the VPN screen, rethrown as its type's name.
QString heldFailure(const OrchestratorRig& rig) {
    // Checked first because rethrowing a null exception_ptr is undefined behaviour.
    if (!rig.failure->present()) return "none";
    try {
        std::rethrow_exception(rig.failure->value());
    } catch (const NoVpnServerException& e) {
        // Handlers are tried in order, so this one must stay ahead of the general AppException
        // handler to keep the two no-server cases apart.
        return e.hadServers() ? "no server (list had servers)" : "no server (empty list)";
    } catch (const AppException&) {
        return failureText(rig.failure->value());
    } catch (...) {
        // No test expects "other", so an unexpected type fails the comparison instead of escaping
        // from the helper.
        return "other";
    }
}

}  // namespace

// The preferences and the server list are filled before start(), because start() itself may set
// off an auto-connect. Nothing hands that attempt back to the test, so its result is polled for
// with QTRY_COMPARE, while calls such as quickConnect() are run to their end with runTask().
class VpnAutoConnectTest : public QObject {
    Q_OBJECT

private slots:
    void startConnectsAndAPauseFromTheLastRunDoesNotSurvive() {
        OrchestratorRig rig;
        rig.preferences.setBool("vpn_auto_connect", true);
        rig.preferences.setBool("vpn_auto_connect_paused", true);
        rig.serverList = {server("1", "New York"), server("2", "Frankfurt")};
        rig.start();
        QTRY_COMPARE(rig.vpn->status(), VpnConnectionStatus::connected);
        QCOMPARE(rig.vpn->server()->name, QString("New York"));  // the nearest, as the rig places it
        QVERIFY(!rig.preferences.contains("vpn_auto_connect_paused"));
        // Picked by the app: remembered as such, so the next start picks again.
        QCOMPARE(rig.preferences.getBool("vpn_last_server_auto"), std::optional<bool>(true));
    }

    void aUserDisconnectPausesUntilTheNextManualConnect() {
        OrchestratorRig rig;
        rig.preferences.setBool("vpn_auto_connect", true);
        const VpnServer berlin = server("42", "Berlin 1");
        rig.serverList = {berlin};
        ConnectionOrchestrator& o = rig.start();
        QTRY_COMPARE(rig.vpn->status(), VpnConnectionStatus::connected);

        rig.disconnect();
        // Five minutes is far beyond the 60 s throttle, so only the pause can be what keeps the
        // tunnel down.
        rig.clock.advance(std::chrono::minutes(5));
        runTask(o.syncAndRecover());  // back in the foreground: paused, stays down
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);

        rig.connect(berlin);  // by hand: the pause ends
        QVERIFY(!rig.preferences.contains("vpn_auto_connect_paused"));
    }

    void returnsWithinTheThrottleMakeOneAttempt() {
        OrchestratorRig rig;
        rig.preferences.setBool("vpn_auto_connect", true);
        rig.serverList = {server("42", "Berlin 1")};
        // A refused connect leaves the tunnel down, so each return to the foreground has a reason
        // to try again and only the throttle holds it back.
        rig.provider.wgConnectStatus = 500;  // every attempt fails
        ConnectionOrchestrator& o = rig.start();
        QTRY_COMPARE(rig.requests("/vpn/wg/connect"), 1);
        // The failure is held once the refusal has come back, a moment after the request.
        QTRY_COMPARE(heldFailure(rig), QString("The VPN could not connect. Please try again in a moment."));

        // The returns come 30 s, 50 s and 60 s after the first attempt, and only the last one
        // sends a request. The skipped returns must not restart the interval: if they did, the
        // third would come just 10 s after the second and be skipped too.
        rig.clock.advance(std::chrono::seconds(30));
        runTask(o.syncAndRecover());
        rig.clock.advance(std::chrono::seconds(20));
        runTask(o.syncAndRecover());
        OrchestratorRig::settle();
        QCOMPARE(rig.requests("/vpn/wg/connect"), 1);

        rig.clock.advance(std::chrono::seconds(10));  // 60 s after the first attempt
        runTask(o.syncAndRecover());
        QTRY_COMPARE(rig.requests("/vpn/wg/connect"), 2);
    }

    // The first two rows are the same exception type, told apart by whether the list held any
    // servers at all. "none" means that nothing is held for the screen.
    void whatIsHeldForTheScreen_data() {
        QTest::addColumn<int>("kase");
        QTest::addColumn<QString>("held");
        QTest::newRow("no servers, nothing stored") << 0 << "no server (empty list)";
        QTest::newRow("only offline servers") << 1 << "no server (list had servers)";
        QTest::newRow("expired account: the banner explains") << 2 << "none";
        QTest::newRow("no handshake") << 3 << "The VPN could not connect. Please try again in a moment.";
        QTest::newRow("signed out: nothing tried") << 4 << "none";
    }

    void whatIsHeldForTheScreen() {
        QFETCH(int, kase);
        QFETCH(QString, held);
        OrchestratorRig rig(kase != 4);
        rig.preferences.setBool("vpn_auto_connect", true);
        if (kase == 1) rig.serverList = {server("1", "Stockholm", false)};
        // Cases 2 to 4 get a usable server, so a missing server cannot be the reason for their
        // result.
        if (kase >= 2) rig.serverList = {server("42", "Berlin 1")};
        if (kase == 2) rig.provider.accountStatus = "expired";
        if (kase == 3) rig.wg->handshakeOnConnect = false;
        rig.start();
        // Needed before the polling below: "none" is also true before anything has been tried, so
        // the rows expecting it would otherwise pass at once.
        OrchestratorRig::settle(300);
        // A busy machine may need longer than the settling time for the handshake to time out.
        QTRY_COMPARE(heldFailure(rig), held);
    }

    void theUsersOfflineChoiceIsBridgedByTheNearestAndKept() {
        OrchestratorRig rig;
        const VpnServer oslo = server("7", "Oslo");
        storeLastServer(rig, oslo, false);
        // Oslo is in the list but offline, so the connect has to go to another server.
        rig.serverList = {server("7", "Oslo", false), server("2", "Frankfurt")};
        ConnectionOrchestrator& o = rig.start();
        runTask(o.quickConnect());
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->server()->name, QString("Frankfurt"));
        QCOMPARE(VpnServer::fromJsonText(*rig.preferences.getString("vpn_last_server"))->id, QString("7"));
        QCOMPARE(runTask(o.chosenServer())->id, QString("7"));
    }

    void aServerPickedByTheAppIsNotTheUsersChoice() {
        OrchestratorRig rig;
        storeLastServer(rig, server("7", "Oslo"), true);
        rig.serverList = {server("2", "Frankfurt")};
        ConnectionOrchestrator& o = rig.start();
        // The flag makes the two lookups differ: chosenServer() is empty because the app picked
        // Oslo, while lastServer() still returns it.
        QVERIFY(!runTask(o.chosenServer()));
        QCOMPARE(runTask(o.lastServer())->id, QString("7"));
        runTask(o.quickConnect());
        QCOMPARE(rig.vpn->server()->name, QString("Frankfurt"));  // the nearest again

        // Stored text that cannot be parsed gives an empty result, not an exception.
        rig.preferences.setString("vpn_last_server", "{not json");
        QVERIFY(!runTask(o.lastServer()));
    }

    void quickConnectWithoutAnyServerSaysSo() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        // Here the failure is thrown to the caller, which asked for the connect, and no request
        // goes out.
        QVERIFY_THROWS_EXCEPTION(NoVpnServerException, runTask(o.quickConnect()));
        QCOMPARE(rig.requests("/vpn/wg/connect"), 0);
    }

    void switchingAutoConnect_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("kase");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("off") << false << 0 << "off";
        QTest::newRow("on while connected") << true << 1 << "armed";
        QTest::newRow("on while disconnected with a server") << true << 2 << "connecting";
        QTest::newRow("on while signed out") << true << 3 << "waiting";
        QTest::newRow("on without any server") << true << 4 << "waiting";
    }

    void switchingAutoConnect() {
        QFETCH(bool, on);
        QFETCH(int, kase);
        QFETCH(QString, outcome);
        OrchestratorRig rig(kase != 3);
        if (kase != 4) rig.serverList = {server("42", "Berlin 1")};
        // Set before the switch is used, to show what each outcome does to an existing pause.
        rig.preferences.setBool("vpn_auto_connect_paused", true);
        ConnectionOrchestrator& o = rig.start();
        if (kase == 1) rig.connect(server("42", "Berlin 1"));

        QCOMPARE(nameOf(runTask(o.setAutoConnect(on))), outcome);
        // The setting is stored in each row, even where the outcome is only "waiting".
        QCOMPARE(rig.preferences.getBool("vpn_auto_connect"), std::optional<bool>(on));
        // True only for the "off" row: switching off leaves the pause in place, while the rows
        // that switch on must end without it.
        QCOMPARE(rig.preferences.contains("vpn_auto_connect_paused"), !on && kase == 0);
        // "connecting" is returned before the tunnel is up, so the status has to be polled.
        if (kase == 2) QTRY_COMPARE(rig.vpn->status(), VpnConnectionStatus::connected);
    }

    void optionsReportThePauseOnlyWhileAutoConnectIsOn() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        // The stored flag stays true through both reads. Only the auto-connect setting changes,
        // and with it the reported value goes from false to true.
        rig.preferences.setBool("vpn_auto_connect_paused", true);
        QCOMPARE(runTask(o.readOptions()).autoConnectPaused, false);
        rig.preferences.setBool("vpn_auto_connect", true);
        QCOMPARE(runTask(o.readOptions()).autoConnectPaused, true);
    }
};

QTEST_MAIN(VpnAutoConnectTest)
#include "vpn_auto_connect_test.moc"
