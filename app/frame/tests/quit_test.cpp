// The tray's Quit ends the app with status 0 whatever the host, the notifications or the
// tray do, and stops the tunnel through the channel first.

#include <QTest>

#include <optional>

#include "frame/quit_sequence.h"
#include "core/platform/method_channel.h"
#include "core/platform/testing/fake_tray_icon.h"
#include "core/platform/testing/fake_window_manager.h"
#include "services/system_tray_service.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;

namespace {

const QString kWireGuard = QStringLiteral("app.halvex.client/wireguard");

struct QuitRig {
    ChannelRegistry channels;
    testing::FakeTrayIcon icon;
    testing::FakeWindowManager window;
    SystemTrayService tray{icon, [] { return QStringLiteral("Halvex"); }, {}, {}};
    QStringList log;  // the order in which the steps reached the outside
    QList<int> exits;
    bool dismissFails = false;

    // Puts the window in the state of a running app, where closing is held back, then clears the
    // record so that it starts with the quit itself.
    QuitRig() {
        window.setPreventClose(true);
        window.calls.clear();
    }

    // The steps hold pointers into the rig and lambdas that capture it, so the rig must outlive
    // the quit. The tests keep to this by running the task to its end with runTask.
    QuitSteps steps() {
        return {&channels, 30ms,
                [this]() -> QCoro::Task<void> {
                    // Logged before the throw, so a failed dismissal still leaves its place in the
                    // order.
                    log << QStringLiteral("dismiss");
                    if (dismissFails) throw std::runtime_error("no notification service");
                    co_return;
                },
                &tray, &window,
                [this](int code) {
                    // Records the code in place of ending the process, so the checks after the
                    // quit can run.
                    log << QStringLiteral("exit");
                    exits << code;
                }};
    }
};

}  // namespace

class QuitTest : public QObject {
    Q_OBJECT
private slots:
    void quitStopsTheTunnelThenEnds() {
        QuitRig rig;
        rig.channels.setHandler(kWireGuard, [&](const MethodCall& call, MethodResult result) {
            rig.log << call.method;
            result.success(true);
        });
        test::runTask(quitApp(rig.steps()));
        QCOMPARE(rig.log, (QStringList{"disconnect", "dismiss", "exit"}));
        QVERIFY(rig.icon.destroyed);
        // Prevent-close has to be off before the window is closed, or the close would be turned
        // into a mere request.
        QVERIFY(!rig.window.isPreventClose());
        QVERIFY(rig.window.closed);
        QCOMPARE(rig.exits, QList<int>{0});
    }

    void endsWhenTheHostNeverAnswers() {
        QuitRig rig;
        // Holds the result without answering it. The quit can then go on only when its 30 ms wait
        // for the channel runs out.
        std::optional<MethodResult> unanswered;
        rig.channels.setHandler(kWireGuard,
                                [&](const MethodCall&, MethodResult result) { unanswered.emplace(std::move(result)); });
        test::runTask(quitApp(rig.steps()));
        // Shows that the host was really asked, so the test covers a missing answer and not a
        // missing call.
        QVERIFY(unanswered);
        QVERIFY(rig.window.closed);
        QCOMPARE(rig.exits, QList<int>{0});
    }

    void endsWhenEveryStepFails() {
        QuitRig rig;  // no channel handler at all
        rig.dismissFails = true;
        rig.icon.failDestroy = true;
        test::runTask(quitApp(rig.steps()));
        // Nobody handles the channel, so "disconnect" is not logged. The failed dismissal and the
        // failed tray removal must still let the window close and the exit run.
        QCOMPARE(rig.log, (QStringList{"dismiss", "exit"}));
        QVERIFY(rig.window.closed);
        QCOMPARE(rig.exits, QList<int>{0});
    }

    void channelErrorIsSwallowed() {
        QuitRig rig;
        // Unlike the silent host, this one answers at once, but with an error; the quit must treat
        // it as an answer and still exit with 0.
        rig.channels.setHandler(kWireGuard, [](const MethodCall&, MethodResult result) {
            result.error(QStringLiteral("vpn_service"), QStringLiteral("the service is not installed"));
        });
        test::runTask(quitApp(rig.steps()));
        QCOMPARE(rig.exits, QList<int>{0});
    }
};

QTEST_MAIN(QuitTest)
#include "quit_test.moc"
