// The VPN screen's reactions: the connect button in each state, taps on servers, the
// rotating connecting message, duration and traffic readings, the switches, the account
// banner, the auto-connect failure notice and the texts of connect errors.

#include <QSignalSpy>
#include <QTest>

#include "core/l10n/app_localizations.h"
#include "fake_vpn_screen_port.h"
#include "models/failures.h"
#include "screens/vpn/vpn_screen_model.h"
#include "task_runner.h"
#include "widgets/haptics.h"

// Lets an exception_ptr travel in a QVariant, which the error column of the failed-connect rows
// needs.
Q_DECLARE_METATYPE(std::exception_ptr)

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::FakeVpnScreenPort;
using halvex::test::server;

namespace {

// Records each request instead of touching the system. The model owns this object, so the log is a
// list of the fixture that the tests can still read; it must outlive the model.
class RecordingLaunch final : public StartupLaunch {
public:
    explicit RecordingLaunch(QList<bool>* log) : _log(log) {}
    QCoro::Task<void> setEnabled(bool enabled) override {
        _log->append(enabled);
        co_return;
    }

private:
    QList<bool>* _log;
};

// Stands in for the device's feedback and keeps what was asked for, in order.
class RecordingHaptics final : public HapticBackend {
public:
    void perform(Feedback feedback) override { log.append(feedback); }
    QList<Feedback> log;
};

}  // namespace

// Each test drives a model attached to a fake port and then compares the port's call log, the
// emitted errors and the model's readings. Tests that look at a connect in progress set
// holdRequests, which keeps the fake's requests open until release(). runTask() suits handlers
// that can finish by themselves; a held one is started without waiting and followed by settle().
class VpnScreenModelTest : public QObject {
    Q_OBJECT
private:
    // Shared with the model, so a test can change what the port reports after attach().
    std::shared_ptr<FakeVpnScreenPort> port;
    std::unique_ptr<VpnScreenModel> model;
    QList<bool> launches;
    std::shared_ptr<RecordingHaptics> haptics;

    const VpnServer berlin = server("1", "Berlin", "DE", ServerRegion::europe);
    const VpnServer tokyo = server("2", "Tokyo", "JP", ServerRegion::asia);

    // Several rounds, because a coroutine that resumes in one round may queue events for the next.
    // It does not wait for time to pass; what depends on a timer is checked with the QTRY macros.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

private slots:
    // Qt Test runs this before each test function and each data row, so nothing carries over from
    // one to the next. The locale is fixed because many tests compare English texts.
    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        haptics = std::make_shared<RecordingHaptics>();
        // Haptics is one object for the whole process: both the backend and the switch are set
        // again here, since a test may have left them changed.
        Haptics::instance().setBackend(haptics);
        Haptics::instance().setVibrationEnabled(true);
        port = std::make_shared<FakeVpnScreenPort>();
        port->filtered = {berlin, tokyo};
        launches.clear();
        model = std::make_unique<VpnScreenModel>();
        // Short periods keep the timer tests quick: the message moves on every 40 ms and the
        // duration is read every 10 ms.
        model->attach(port, std::make_unique<RecordingLaunch>(&launches), {.messageInterval = 40ms,
                                                                          .durationTick = 10ms});
        // Lets the work that attach() started finish, so that it cannot mix with the test's own
        // steps.
        settle();
    }
    // Ends the model and the launch recorder it owns before the next init() clears the list that
    // recorder writes to.
    void cleanup() { model.reset(); }

    void connectButtonConnectsToTheChosenServerElseTheNearest() {
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::disconnected));
        // The log names the server's id, and "auto" when the screen picked the server itself:
        // Berlin is 1, and nothing has been chosen yet.
        QCOMPARE(port->calls, QStringList{"connect 1 auto"});

        port->calls.clear();
        port->set(VpnConnectionStatus::connected);
        test::runTask(model->handleServerTap(tokyo, VpnConnectionStatus::disconnected, std::nullopt));
        // Drops the calls of the tap itself; the tap is there to make Tokyo the choice, and the
        // next comparison should see the toggle alone.
        port->calls.clear();
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::disconnected));
        QCOMPARE(port->calls, QStringList{"connect 2"});
    }

    void emptyFilteredListWaitsForTheWholeList() {
        port->filtered = {};
        port->fullList = {tokyo};
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::disconnected));
        // The order matters: the list is loaded first, and the nearest server is picked from the
        // loaded list, not from the empty filtered one.
        QCOMPARE(port->calls, (QStringList{"load", "connect 2 auto"}));
    }

    void nothingToConnectToNamesWhetherServersWereLoaded_data() {
        QTest::addColumn<bool>("listHadServers");
        QTest::addColumn<QString>("text");
        QTest::newRow("servers but none usable")
            << true << "No location is available right now. Please try again in a moment.";
        QTest::newRow("no servers") << false << "Could not load servers. Please try again.";
    }
    void nothingToConnectToNamesWhetherServersWereLoaded() {
        QFETCH(bool, listHadServers);
        QFETCH(QString, text);
        port->filtered = listHadServers ? QList<VpnServer>{berlin} : QList<VpnServer>{};
        // In both rows no server can be picked, so the text depends only on whether the filtered
        // list had any.
        port->nearest = [](const QList<VpnServer>&) { return std::nullopt; };
        QSignalSpy errors(model.get(), &VpnScreenModel::errorShown);
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::disconnected));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), text);
        // Giving up must also leave the connecting state, or the button would stay blocked.
        QVERIFY(!model->connectingHere());
    }

    // The guard has to come from the model's own flag: the port still reports disconnected while
    // the first request is held, and both taps pass that status on.
    void secondTapWhileConnectingStartsNoSecondConnect() {
        port->holdRequests = true;
        model->toggleConnection();
        settle();
        QVERIFY(model->connectingHere());
        QCOMPARE(model->cardStatusName(), QStringLiteral("connecting"));
        // A connect started on this screen cannot be cancelled from the card, unlike one that the
        // port reports by itself.
        QVERIFY(!model->cancellable());
        model->toggleConnection();
        // This handler finishes although the first request is still held: a tap that is ignored
        // does not wait for the running connect.
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::disconnected));
        settle();
        QCOMPARE(port->calls, QStringList{"connect 1 auto"});
        port->release();
        settle();
        QVERIFY(!model->connectingHere());
    }

    void autoConnectInProgressCanBeCancelledFromTheCard() {
        // The port goes to connecting without a tap on this screen, which is how an automatic
        // connect looks to the model.
        port->set(VpnConnectionStatus::connecting);
        QVERIFY(model->cancellable());
        QCOMPARE(model->message(), QStringLiteral("Connecting..."));
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::connecting));
        QCOMPARE(port->calls, QStringList{"disconnect"});
        // Exactly one feedback for the tap; the disconnect adds none of its own here.
        QCOMPARE(haptics->log, QList<HapticBackend::Feedback>{HapticBackend::Feedback::mediumImpact});
    }

    void tapOnServers() {
        // The connected server: disconnect.
        port->connected = berlin;
        test::runTask(model->handleServerTap(berlin, VpnConnectionStatus::connected, berlin));
        QCOMPARE(port->calls, QStringList{"disconnect"});
        // Another server while connected: disconnect, then connect to it, messages running.
        port->calls.clear();
        port->holdRequests = true;
        // Not awaited: the task cannot finish before the releases below, so waiting for it here
        // would never end.
        fireAndForget(model->handleServerTap(tokyo, VpnConnectionStatus::connected, berlin));
        settle();
        QVERIFY(model->connectingHere());
        QCOMPARE(model->message(), QStringLiteral("Connecting..."));
        // The disconnect and the connect are held one after the other, so each needs its own
        // release, and settle() between them lets the model get from the first to the second.
        port->release();
        settle();
        port->release();
        settle();
        QCOMPARE(port->calls, (QStringList{"disconnect", "connect 2"}));
        QVERIFY(!model->connectingHere());
        // While connecting or disconnecting only the choice changes.
        port->calls.clear();
        port->holdRequests = false;
        test::runTask(model->handleServerTap(berlin, VpnConnectionStatus::disconnecting, std::nullopt));
        QVERIFY(port->calls.isEmpty());
        // The choice moves from Tokyo, tapped above, to Berlin although no request was made.
        QCOMPARE(model->chosenServer()->id, QStringLiteral("1"));
    }

    // The rows fix which part of an error reaches the user. A provider's message is shown as it
    // is; otherwise the code or key selects a translated text, and raw details such as "HTTP 503",
    // "exit 3" or "boom" stay out of it.
    void failedConnectShowsItsTextAndResetsTheScreen_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("provider message as is")
            << std::make_exception_ptr(ApiException(api_failure::kProvider, QStringLiteral("Device limit reached."), 409))
            << "Device limit reached.";
        QTest::newRow("status without a text, by code")
            << std::make_exception_ptr(ApiException(api_failure::kServerError, QStringLiteral("HTTP 503"), 503))
            << "Server error. Please try again later.";
        QTest::newRow("tunnel failure, by code")
            << std::make_exception_ptr(VpnConnectFailure(QStringLiteral("vpn_service_blocked")))
            << AppLocalizations::translate(QStringLiteral("winServiceBlocked"));
        // This code has no text of its own, so the general tunnel text is used, which differs from
        // the one for unknown errors in the last row.
        QTest::newRow("tunnel failure without a text of its own")
            << std::make_exception_ptr(VpnConnectFailure(QStringLiteral("tunnel_start"), QStringLiteral("exit 3")))
            << "The VPN could not connect. Please try again in a moment.";
        QTest::newRow("not allowed, by key")
            << std::make_exception_ptr(VpnNotAllowedException(QStringLiteral("accountExpiredMessage")))
            << AppLocalizations::translate(QStringLiteral("accountExpiredMessage"));
        QTest::newRow("reconnect failed, by key")
            << std::make_exception_ptr(VpnReconnectFailedException(QStringLiteral("vpn_connection_failed")))
            << "VPN connection failed. Please try again in a moment.";
        QTest::newRow("anything else")
            << std::make_exception_ptr(std::runtime_error("boom"))
            << "VPN connection failed. Please try again in a moment.";
    }
    void failedConnectShowsItsTextAndResetsTheScreen() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        port->nextError = error;
        QSignalSpy errors(model.get(), &VpnScreenModel::errorShown);
        // The handler deals with the failure itself: the task ends normally, and the error comes
        // out as a single errorShown signal.
        test::runTask(model->handleServerTap(tokyo, VpnConnectionStatus::disconnected, std::nullopt));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), text);
        QVERIFY(!model->connectingHere());
        // Back at the first message, so the next attempt does not start in the middle of the
        // rotation.
        QCOMPARE(model->messageIndex(), 0);
    }

    void connectingMessageRotatesAndStartsOverOnTheNextAttempt() {
        port->holdRequests = true;
        model->toggleConnection();
        // Checked without settle(): the first message has to be there as soon as
        // toggleConnection() returns, before any timer has fired.
        QCOMPARE(model->message(), QStringLiteral("Connecting..."));
        QTRY_COMPARE_WITH_TIMEOUT(model->message(), QStringLiteral("Setting things up..."), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(model->message(), QStringLiteral("Hold tight..."), 1000);
        port->release();
        settle();
        // No message between attempts; holdRequests is still on, so the next attempt stays open
        // long enough to be looked at.
        QCOMPARE(model->message(), QString());
        model->toggleConnection();
        QCOMPARE(model->message(), QStringLiteral("Connecting..."));
        port->release();
    }

    void durationAndTrafficFollowTheServiceWhileConnected() {
        // 3725 s is 3600 + 120 + 5, hence 01:02:05 below.
        port->duration = 3725s;
        port->trafficValue = VpnTraffic{QStringLiteral("1.5 MB"), QStringLiteral("320 KB")};
        port->set(VpnConnectionStatus::connected);
        QTRY_COMPARE_WITH_TIMEOUT(model->durationText(), QStringLiteral("01:02:05"), 1000);
        QCOMPARE(model->downloaded(), QStringLiteral("1.5 MB"));
        QCOMPARE(model->uploaded(), QStringLiteral("320 KB"));
        // Traffic goes with the connection; the duration stays until a connect or disconnect.
        port->set(VpnConnectionStatus::disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(!model->hasTraffic(), 1000);
        QCOMPARE(model->durationText(), QStringLiteral("01:02:05"));
        // The status handed in is connected, so this counts as a disconnect, and that is what sets
        // the duration back to zero.
        test::runTask(model->handleConnectionToggle(VpnConnectionStatus::connected));
        QCOMPARE(model->durationText(), QStringLiteral("00:00:00"));
        // Without a tunnel nothing is read on a timer: a still screen lets the app sleep.
        const int readings = port->serviceReadings;
        QTest::qWait(60);  // six reading periods
        QCOMPARE(port->serviceReadings, readings);
    }

    void durationFormat_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("one hour two minutes five") << qint64(3725) << "01:02:05";
        // 360000 / 3600 = 100: hours run on past 24 and past two digits, which are only the least
        // width.
        QTest::newRow("hours do not wrap") << qint64(360000) << "100:00:00";
    }
    void durationFormat() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VpnScreenModel::formatDuration(seconds), text);
    }

    // One switch has two effects, the stored preference and the request to the system, and both
    // are checked.
    void launchOnStartupIsStoredAndHandedToTheSystem() {
        QVERIFY(!model->launchOnStartup());
        test::runTask(model->applyLaunchOnStartup(true));
        QVERIFY(model->launchOnStartup());
        QCOMPARE(port->store.values.value("launch_on_startup"), QVariant(true));
        test::runTask(model->applyLaunchOnStartup(false));
        // Exactly two entries, one for each change: attaching the model asks nothing of the system
        // by itself.
        QCOMPARE(launches, (QList<bool>{true, false}));
        // A new screen reads the stored value.
        port->store.values["launch_on_startup"] = true;
        // A second model on the same port takes the place of a reopened screen. The stored value
        // may arrive after attach() has returned, hence the QTRY.
        VpnScreenModel again;
        again.attach(port, std::make_unique<RecordingLaunch>(&launches), {});
        QTRY_VERIFY(again.launchOnStartup());
    }

    void autoConnectSwitchStoresThroughTheOrchestrator() {
        model->setAutoConnect(true);
        settle();
        // The 1 is the bool true as the fake logs it.
        QCOMPARE(port->calls, QStringList{"autoConnect 1"});
        QVERIFY(model->autoConnect());
        QCOMPARE(haptics->log, QList<HapticBackend::Feedback>{HapticBackend::Feedback::selectionClick});
    }

    // The status is carried as an int and cast back in the test. An unknown status shares its
    // title with a suspended account but has a message of its own, and an active account shows no
    // banner at all.
    void accountBanner_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("active") << int(AccountStatus::active) << QString() << QString();
        QTest::newRow("suspended") << int(AccountStatus::suspended) << "Account suspended" << "accountSuspendedMessage";
        QTest::newRow("expired") << int(AccountStatus::expired) << "Subscription expired" << "accountExpiredMessage";
        QTest::newRow("unknown") << int(AccountStatus::unknown) << "Account suspended" << "accountInactiveMessage";
    }
    void accountBanner() {
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, messageKey);
        // Set as a plain field with no signal, so the two getters must read the port when they are
        // called.
        port->account = AccountStatus(status);
        QCOMPARE(model->accountTitle(), title);
        QCOMPARE(model->accountMessage(), messageKey.isEmpty() ? QString() : AppLocalizations::translate(messageKey));
    }

    // The same failure can be shown or hidden depending on the connection, so the steps change one
    // thing at a time: first the status, then the kind of failure, then a connect of this screen.
    void autoConnectFailureNotice() {
        port->failure = std::make_exception_ptr(ApiException(api_failure::kNetwork, QStringLiteral("unreachable")));
        QCOMPARE(model->autoConnectFailureText(), QStringLiteral("Network error. Please check your connection."));
        // Hidden while connected, unless reconnecting failed.
        port->set(VpnConnectionStatus::connected);
        // The network failure is still set on the port; being connected is what hides it.
        QCOMPARE(model->autoConnectFailureText(), QString());
        port->failure = std::make_exception_ptr(VpnReconnectFailedException(QStringLiteral("vpn_connection_failed")));
        QCOMPARE(model->autoConnectFailureText(), QStringLiteral("VPN connection failed. Please try again in a moment."));
        // Hidden while this screen's own connect runs.
        port->set(VpnConnectionStatus::disconnected);
        port->holdRequests = true;
        model->toggleConnection();
        // The reconnect failure, shown a moment ago even while connected, also gives way to this
        // screen's own attempt.
        QCOMPARE(model->autoConnectFailureText(), QString());
        port->release();
    }

    void vibrationOffMeansNoFeedbackOfAnyKind() {
        Haptics::instance().setVibrationEnabled(false);
        for (AppHaptic kind : {AppHaptic::press, AppHaptic::connected, AppHaptic::disconnected, AppHaptic::selection,
                               AppHaptic::failed})
            Haptics::instance().fire(kind);
        // All five kinds were fired and none reached the backend, so the switch is applied before
        // the backend is called.
        QVERIFY(haptics->log.isEmpty());
        Haptics::instance().setVibrationEnabled(true);
        Haptics::instance().fire(AppHaptic::failed);
        // One entry only: switching vibration back on gives no feedback itself and does not replay
        // what was held back. It also shows that the recorder was working above.
        QCOMPARE(haptics->log, QList<HapticBackend::Feedback>{HapticBackend::Feedback::vibrate});
    }
};

// Supplies main() with an application object, which the event loop and timers in these tests need.
// The .moc include below is required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(VpnScreenModelTest)
#include "vpn_screen_model_test.moc"
