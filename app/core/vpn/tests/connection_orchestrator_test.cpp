// The connection orchestrator: connect and its failure messages, disconnect and the
// quiet window, status events and the connection notification, account enforcement,
// sign-out, and a disposal in the middle of a wait.

#include "core/l10n/app_localizations.h"
#include "core/l10n/failure_text.h"
#include "orchestrator_rig.h"

#include <QSignalSpy>

using namespace halvex;
using namespace halvex::test;

namespace {

// Three rows below share this text: the server without WireGuard, the provider error 500 and the
// missing handshake. It is a literal and not a translation lookup, so a change of wording makes
// those rows fail.
const QString kTryAgain = QStringLiteral("The VPN could not connect. Please try again in a moment.");

// The failure a connect throws, or none when it succeeded.
std::exception_ptr connectFailure(OrchestratorRig& rig, const VpnServer& s) {
    try {
        rig.connect(s);
    } catch (...) {
        // Keeps the thrown object alive after the handler ends, so the caller can compare it with
        // the orchestrator's own error and rethrow it to look at its type.
        return std::current_exception();
    }
    // A null exception_ptr tests as false, which is what QVERIFY(failure) relies on.
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots; a slot whose name ends in _data fills the rows for the slot of
// the same name without that ending. Each test body builds its own rig, so no preferences,
// requests or notifications carry over from one test to the next. Work goes on after a call
// returns, which is why most checks come after a settle().
class ConnectionOrchestratorTest : public QObject {
    Q_OBJECT

private slots:
    void connectBringsTheTunnelUpAndShowsIt() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        const VpnServer berlin = server("42", "Berlin 1");
        rig.serverList = {berlin};

        // Created after start(), so the two signals counted below belong to the connect alone.
        QSignalSpy state(&o, &ConnectionOrchestrator::stateChanged);
        rig.connect(berlin);
        OrchestratorRig::settle();

        QCOMPARE(o.phase(), ConnectionOrchestrator::Phase::idle);
        QCOMPARE(state.count(), 2);  // loading, then idle
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::connected);
        QCOMPARE(rig.wg->lastConfig->endpoint, QString("127.0.0.1:51820"));

        // Picks the connect requests out of the log by path, so the body check does not depend on
        // which other requests were made around them.
        const QList<HttpRequest> connects = [&] {
            QList<HttpRequest> found;
            for (const HttpRequest& r : rig.http.requests)
                if (r.path == QLatin1String("/vpn/wg/connect")) found.append(r);
            return found;
        }();
        // QCOMPARE leaves the slot when it fails, so first() below is not reached with an empty
        // list.
        QCOMPARE(connects.size(), 1);
        const QJsonObject body = bodyOf(connects.first());
        QCOMPARE(body.value("client").toString(), QString("windows/1.4.0+12"));
        QCOMPARE(body.value("device_name").toString(), QString("Windows"));
        QCOMPARE(body.value("public_key").toString(), QString("PUBKEY"));
        const QString deviceId = body.value("device_id").toString();
        // The value itself is not known in advance, so only its shape is checked: exactly 32
        // letters or digits. The next line then ties the id that was sent to the id that was
        // stored.
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{32}$").match(deviceId).hasMatch());
        QCOMPARE(rig.preferences.getString("vpn_device_id"), std::optional<QString>(deviceId));

        // Comparing whole lists also catches an extra entry: a second "connected" would fail here,
        // and so would a second notification on the next line.
        QCOMPARE(rig.feedback, QStringList{"connected"});
        QCOMPARE(rig.shows(), QStringList{"show 1001 Example VPN | Connected to Berlin 1"});
        QCOMPARE(VpnServer::fromJsonText(*rig.preferences.getString("vpn_last_server"))->id, QString("42"));
        // A server connected by hand must leave this flag absent. When the flag is set, the stored
        // server counts as the app's pick and chosenServer() does not return it.
        QVERIFY(!rig.preferences.contains("vpn_last_server_auto"));
    }

    // The two entries share the id 42 and differ only in name. The list's entry has to win over
    // the one passed in, so a caller with outdated data still connects with current data.
    void connectUsesTheListsNewestEntry() {
        OrchestratorRig rig;
        rig.start();
        VpnServer fresh = server("42", "Berlin 2");
        rig.serverList = {fresh};
        rig.connect(server("42", "Berlin 1"));  // an older copy, as a screen may hold it
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->server()->name, QString("Berlin 2"));
    }

    // The case number selects the fault in the switch of the test. The first three messages are
    // translation keys, because the account exception carries a key; the others are the finished
    // text. The last column says whether the provider had already been asked when the connect
    // failed.
    void failuresReachTheUserAsMessages_data() {
        QTest::addColumn<int>("kase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("tunnelRequested");
        QTest::newRow("suspended account") << 0 << "accountSuspendedMessage" << false;
        QTest::newRow("expired account") << 1 << "accountExpiredMessage" << false;
        QTest::newRow("unknown account status") << 2 << "accountInactiveMessage" << false;
        QTest::newRow("server without WireGuard") << 3 << kTryAgain << false;
        // This row and the one for elevation declined at tunnel start expect the same text. Only
        // the request count tells them apart: 0 here, 1 there.
        QTest::newRow("elevation declined at start-up") << 4 << AppLocalizations::translate("winServiceDeclined")
                                                        << false;
        QTest::newRow("provider error 500") << 5 << kTryAgain << true;
        QTest::newRow("service blocked at tunnel start") << 6 << AppLocalizations::translate("winServiceBlocked")
                                                         << true;
        QTest::newRow("elevation declined at tunnel start")
            << 7 << AppLocalizations::translate("winServiceDeclined") << true;
        QTest::newRow("no handshake") << 8 << kTryAgain << true;
        // The only row whose failure is expected as an ApiException; the handler for that type
        // insists on the status 409.
        QTest::newRow("provider refusal 409 passes unchanged") << 9 << "Device limit reached." << true;
        QTest::newRow("system clock wildly off") << 10 << AppLocalizations::translate("clockWrong") << true;
    }

    void failuresReachTheUserAsMessages() {
        QFETCH(int, kase);
        QFETCH(QString, message);
        QFETCH(bool, tunnelRequested);
        OrchestratorRig rig;
        VpnServer target = server("7", "Oslo");
        switch (kase) {
        case 0: rig.provider.accountStatus = "suspended"; break;
        // The spaces and the capital letter are deliberate: the status must still be recognised as
        // expired and give accountExpiredMessage, not the message for an unknown status.
        case 1: rig.provider.accountStatus = " Expired "; break;
        // A status the app does not know blocks the connect instead of letting it through, and no
        // request goes out.
        case 2: rig.provider.accountStatus = "frozen"; break;
        case 3: target.wireGuard = false; break;
        case 4: rig.wg->supported = false; break;
        case 5: rig.provider.wgConnectStatus = 500; break;
        // The code in the first argument decides what the user reads. The second argument is
        // detail text and must not show up in the message.
        case 6: rig.wg->connectError = PlatformException("vpn_service_blocked", "blocked by policy"); break;
        case 7: rig.wg->connectError = PlatformException("vpn_service_declined", "the user said no"); break;
        // The tunnel starts but no handshake follows. That has to count as a failed connect and
        // leave the status disconnected, although the provider accepted the request.
        case 8: rig.wg->handshakeOnConnect = false; break;
        case 9: rig.provider.wgConnectStatus = 409; break;
        case 10: rig.wg->connectError = PlatformException("clock_wrong", "the system clock is wildly off"); break;
        }
        ConnectionOrchestrator& o = rig.start();
        const std::exception_ptr failure = connectFailure(rig, target);
        OrchestratorRig::settle();

        // Must come before the rethrow: std::rethrow_exception has undefined behaviour on a null
        // pointer, and a connect that wrongly succeeded would give one.
        QVERIFY(failure);
        QCOMPARE(o.phase(), ConnectionOrchestrator::Phase::failed);
        // Two exception_ptr values are equal only when they refer to the same exception object, so
        // the orchestrator must keep the very failure it threw, not a similar one.
        QCOMPARE(o.error(), failure);
        // Rethrown to sort the failure by type, since each type carries its message differently.
        // There is no catch-all, so a type outside these three is not accepted.
        try {
            std::rethrow_exception(failure);
        } catch (const VpnNotAllowedException& e) {
            QCOMPARE(e.reasonKey(), message);
            // A refusal because of the account also invalidates the profile, exactly once.
            QCOMPARE(rig.profileInvalidations, 1);
        } catch (const ApiException& e) {
            QCOMPARE(failureText(failure), message);
            QCOMPARE(e.statusCode(), std::optional<int>(409));
        } catch (const VpnConnectFailure&) {
            // What the user reads follows from the code the failure was born with.
            QCOMPARE(failureText(failure), message);
            // The orchestrator's own message and the text derived from the exception must agree,
            // or two places could tell the user different things.
            QCOMPARE(o.errorMessage(), message);
        }
        // Shows how far the connect got. A suspended account stops it before the provider is asked
        // (0); a missing handshake is noticed only afterwards (1).
        QCOMPARE(rig.requests("/vpn/wg/connect"), tunnelRequested ? 1 : 0);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(rig.feedback, QStringList{"failed"});
    }

    void aTunnelWithoutHandshakeIsReportedAndTheProviderTold() {
        OrchestratorRig rig;
        rig.wg->handshakeOnConnect = false;
        rig.start();
        QVERIFY(connectFailure(rig, server("7", "Oslo")));
        OrchestratorRig::settle(150);
        // The connect request had already gone out when the handshake failed to come, so the
        // provider has to be sent one matching disconnect.
        QCOMPARE(rig.requests("/vpn/wg/disconnect"), 1);
        QCOMPARE(rig.shows().last(), QString("show 2004 VPN disconnected unexpectedly | "
                                             "Your connection is no longer secure. Tap to reconnect."));
    }

    void disconnectInsideTheQuietWindowIsNotADrop() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        rig.connect(server("42", "Berlin 1"));
        OrchestratorRig::settle();
        // Drops the "connected" entry of the setup, so the comparison below sees only what the
        // disconnect adds.
        rig.feedback.clear();

        rig.disconnect();
        QCOMPARE(o.phase(), ConnectionOrchestrator::Phase::idle);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(rig.feedback, QStringList{"disconnected"});
        QCOMPARE(rig.shows().last(), QString("show 1002 Example VPN | Disconnected"));
        QVERIFY(!rig.notifier->showing.contains(1001));
        // Searches all notifications shown so far, not just the last, so a drop warning that was
        // quickly replaced would still be found.
        QVERIFY(!rig.shows().join('\n').contains("2004"));
        QCOMPARE(rig.requests("/vpn/wg/disconnect"), 1);  // told with the tunnel's key
        QCOMPARE(bodyOf(rig.http.requests.last()).value("public_key").toString(), QString("PUBKEY"));
        // The pause is stored although auto-connect was not switched on in this test. It is what
        // keeps a later automatic connect from undoing the user's disconnect.
        QCOMPARE(rig.preferences.getBool("vpn_auto_connect_paused"), std::optional<bool>(true));
    }

    void aDropOutsideTheQuietWindowIsUnexpectedAndATapReconnects() {
        OrchestratorRig rig;
        int windowShown = 0;
        rig.notifications.setOpenWindowAction([&] { ++windowShown; });
        rig.start();
        const VpnServer berlin = server("42", "Berlin 1");
        rig.serverList = {berlin};
        // Connect, disconnect and connect again make two connect requests and leave a user's
        // disconnect in the past. The tap at the end adds the third request.
        rig.connect(berlin);
        rig.disconnect();
        rig.connect(berlin);
        OrchestratorRig::settle();
        // One millisecond past the 8 s window. The rig's clock is moved by hand, so the test does
        // not really wait that long.
        rig.clock.advance(8001ms);  // the last disconnect's quiet window is over
        rig.feedback.clear();

        rig.wg->up = false;  // the tunnel service stopped outside the app
        OrchestratorRig::settle(100);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(rig.feedback, QStringList{"disconnected"});
        QVERIFY(rig.notifier->showing.contains(2004));
        QVERIFY(!rig.notifier->showing.contains(1001));

        // The tap has to do two things: open the window once and bring the tunnel back up.
        rig.notifier->tap(2004);
        OrchestratorRig::settle(100);
        QCOMPARE(windowShown, 1);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::connected);
        QCOMPARE(rig.requests("/vpn/wg/connect"), 3);
    }

    // The clock is not advanced here, so by time alone the window of the disconnect would still be
    // open. Only the successful reconnect can have closed it, which is why the drop must be
    // reported as unexpected.
    void aDropAfterAReconnectIsUnexpectedEvenInsideTheQuietWindow() {
        OrchestratorRig rig;
        rig.start();
        const VpnServer berlin = server("42", "Berlin 1");
        rig.serverList = {berlin};
        rig.connect(berlin);
        rig.disconnect();
        rig.connect(berlin);  // connected again within 8 s of the user's disconnect
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::connected);

        rig.wg->up = false;  // the new tunnel ends outside the app: not the user's doing
        OrchestratorRig::settle(100);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QVERIFY(rig.notifier->showing.contains(2004));
        QCOMPARE(rig.shows().last(), QString("show 2004 VPN disconnected unexpectedly | "
                                             "Your connection is no longer secure. Tap to reconnect."));
    }

    // Signing out (a session that expired does the same) or a disconnect with no tunnel
    // passes through "disconnecting" too: nothing ended, so nothing is announced.
    void endingWithoutATunnelAnnouncesNothing_data() {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("sign-out") << true;
        QTest::newRow("disconnect") << false;
    }
    void endingWithoutATunnelAnnouncesNothing() {
        QFETCH(bool, signOut);
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        if (signOut)
            runTask(o.clearForSignOut());
        else
            rig.disconnect();
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        // Empty lists rule out the ordinary "Disconnected" notification and its feedback as well
        // as the drop warning.
        QCOMPARE(rig.shows(), QStringList());
        QCOMPARE(rig.feedback, QStringList());
    }

    // Counterpart of the silent case: the same call with a tunnel up must announce the end. What
    // decides is whether a tunnel ended, not which call ended it.
    void signingOutWithATunnelUpAnnouncesTheDisconnect() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        rig.connect(server("42", "Berlin 1"));
        OrchestratorRig::settle();
        runTask(o.clearForSignOut());
        OrchestratorRig::settle();
        QCOMPARE(rig.shows().last(), QString("show 1002 Example VPN | Disconnected"));
    }

    // With a tunnel up, the disconnect request names the tunnel's public key. Here there is no
    // tunnel to name, so the request without "wg" in its path is used, and only that one.
    void disconnectWhileDisconnectedUsesTheAccountWideRequest() {
        OrchestratorRig rig;
        rig.start();
        rig.disconnect();
        QCOMPARE(rig.requests("/vpn/disconnect"), 1);
        QCOMPARE(rig.requests("/vpn/wg/disconnect"), 0);
    }

    void theGuardShowsTheNotificationAgainOnlyAfterADismiss() {
        OrchestratorRig rig;
        rig.start();
        rig.connect(server("42", "Berlin 1"));
        OrchestratorRig::settle(100);
        QCOMPARE(rig.shows().size(), 1);  // the guard's ticks did not show it again

        // Takes the notification away while the tunnel stays up. The guard must put it back once,
        // so the count goes from 1 to 2 and does not grow with each tick.
        runTask(rig.notifications.dismiss());
        OrchestratorRig::settle(100);
        QCOMPARE(rig.shows().size(), 2);
        QVERIFY(rig.notifier->showing.contains(1001));
    }

    void twoConnectsInARowEndWithoutError() {
        OrchestratorRig rig;
        // The first tunnel comes up only after the second connect's requests are done:
        // its status change resets the API client's connections.
        rig.wg->connectDelay = 300ms;
        ConnectionOrchestrator& o = rig.start();
        const VpnServer berlin = server("42", "Berlin 1");
        // Started but not waited for, so that the second connect can run while this one is still
        // bringing up its tunnel.
        auto first = o.connect(berlin);
        QTRY_COMPARE(rig.wg->count("connect "), 1);  // the first one is starting the tunnel
        runTask(o.connect(berlin));  // finds the first one starting: cancelled, no error
        // Run to its end as well, so an exception from the overtaken connect would surface here
        // instead of going unnoticed.
        runTask(std::move(first));
        QCOMPARE(rig.requests("/vpn/wg/connect"), 2);
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::connected);
    }

    void aShortStoredDeviceIdIsReplaced() {
        OrchestratorRig rig;
        // Ten characters, where a generated id has 32. The stored value must be overwritten during
        // the connect, not sent as it is or padded by the caller.
        rig.preferences.setString("vpn_device_id", "0123456789");
        rig.start();
        rig.connect(server("42", "Berlin 1"));
        const auto id = rig.preferences.getString("vpn_device_id");
        QCOMPARE(id->size(), 32);
        QCOMPARE(bodyOf(rig.http.requests.at(rig.http.requests.size() - 1)).isEmpty(), false);
    }

    void aDisposalDuringAWaitChangesNothing() {
        OrchestratorRig rig;
        // The profile takes 80 ms and the disposal comes after about 20 ms, so the connect is
        // still waiting for its first answer at that moment.
        rig.provider.profileDelayMs = 80;
        ConnectionOrchestrator& o = rig.start();
        auto running = o.connect(server("42", "Berlin 1"));
        QTest::qWait(20);  // waiting for the profile
        // Taken after start() and just before the disposal, so any write that the resumed connect
        // makes shows up as a difference.
        const QStringList writesBefore = rig.preferences.writes;
        o.dispose();
        // The interrupted connect must still finish, without hanging or throwing, after its owner
        // has been disposed.
        runTask(std::move(running));
        OrchestratorRig::settle(100);
        QCOMPARE(rig.requests("/vpn/wg/connect"), 0);
        QCOMPARE(rig.preferences.writes, writesBefore);
        QCOMPARE(o.phase(), ConnectionOrchestrator::Phase::loading);  // as it was when disposed
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
    }

    void aBlockedAccountIsAlertedOnceAndDisconnected() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        rig.connect(server("42", "Berlin 1"));
        OrchestratorRig::settle();
        UserProfile suspended;
        suspended.status = AccountStatus::suspended;

        runTask(o.enforceAccountStatus(suspended));
        OrchestratorRig::settle();
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(rig.notifier->showing.value(2005), AppLocalizations::translate("accountSuspendedMessage"));
        QCOMPARE(rig.shows().filter("show 2005").first(),
                 "show 2005 " + AppLocalizations::translate("accountSuspendedTitle") + " | " +
                     AppLocalizations::translate("accountSuspendedMessage"));
        QVERIFY(!rig.preferences.contains("vpn_auto_connect_paused"));  // not the user's disconnect

        // The same status a second time must not alert again: the filtered list stays at one
        // entry.
        runTask(o.enforceAccountStatus(suspended));
        QCOMPARE(rig.shows().filter("show 2005").size(), 1);

        // An active profile between the two blocked ones stands for an account that recovered. The
        // next block is alerted anew, with the title of its own status, even though the tunnel is
        // already down.
        UserProfile active;
        active.status = AccountStatus::active;
        runTask(o.enforceAccountStatus(active));
        UserProfile expired;
        expired.status = AccountStatus::expired;
        runTask(o.enforceAccountStatus(expired));
        OrchestratorRig::settle();
        QVERIFY(rig.shows().filter("show 2005").last().startsWith("show 2005 " +
                                                                  AppLocalizations::translate("accountExpiredTitle")));
    }

    void signOutDisconnectsAndForgetsTheConnectionState() {
        OrchestratorRig rig;
        ConnectionOrchestrator& o = rig.start();
        rig.connect(server("42", "Berlin 1"));
        // Written by hand so that the checks below prove a removal; a key that was never set would
        // pass them without any cleaning up.
        for (const char* k : {"vpn_auto_connect", "vpn_kill_switch", "vpn_auto_connect_paused", "vpn_last_server_auto"})
            rig.preferences.setBool(k, true);
        const QString deviceId = *rig.preferences.getString("vpn_device_id");

        runTask(o.clearForSignOut());
        QCOMPARE(rig.vpn->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(rig.wg->count("forget"), 1);
        QCOMPARE(rig.optionResets, 1);
        for (const char* k : {"vpn_auto_connect", "vpn_kill_switch", "vpn_auto_connect_paused", "vpn_last_server",
                              "vpn_last_server_auto", "vpn_connected_server", "vpn_connected_since", "vpn_wg_address"})
            QVERIFY2(!rig.preferences.contains(k), k);
        // The device id is the one value that must survive the sign-out, so that later connects
        // from this device can send the same id.
        QCOMPARE(rig.preferences.getString("vpn_device_id"), std::optional<QString>(deviceId));
    }
};

// Supplies main() and the application object that the waits and timers need. The moc include has
// to follow because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ConnectionOrchestratorTest)
#include "connection_orchestrator_test.moc"
