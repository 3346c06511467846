// The lifecycle manager: what it starts at once, on each refresh tick and on a return to
// the foreground; the tray fed with every status; Connect/Disconnect from the tray; and
// an account found suspended by the periodic refresh.

#include <QTest>

#include "core/platform/testing/fake_tray_icon.h"
#include "core/platform/testing/fake_window_manager.h"
#include "services/system_tray_service.h"
#include "services/vpn_lifecycle_manager.h"

using namespace halvex;
using namespace std::chrono_literals;

namespace {

// Records each operation by name; the account's status on the provider side is set by
// the test.
class FakeTargets final : public LifecycleTargets {
public:
    // The Task-returning overrides that hand on to note() are not coroutines themselves. QCoro
    // starts a task as soon as it is called and note() never suspends, so the name is already in
    // `calls` when the override returns, even if nobody awaits the task.
    QCoro::Task<void> syncAndRecover() override { return note("sync"); }
    QCoro::Task<void> quickConnect() override { return note("quickConnect"); }
    QCoro::Task<void> disconnect() override { return note("disconnect"); }
    std::optional<VpnConnectionStatus> status() const override { return current; }
    bool signedIn() const override { return signedInNow; }
    QCoro::Task<UserProfile> fetchProfile() override {
        // Recorded before the throw, so a failed fetch still counts as an attempt. The exception
        // is kept in the task and reaches the caller when it awaits the result.
        calls << QStringLiteral("profile");
        if (profileFails) throw std::runtime_error("network error");
        co_return UserProfile{QStringLiteral("demo"), providerStatus, {}, {}};
    }
    std::optional<AccountStatus> heldAccountStatus() const override { return held; }
    // Brings the held status in line with the provider's, as a reload by the screens would. A
    // later tick that reads the same status then finds no difference; without this the reload
    // would be asked for again on each tick.
    void invalidateProfile() override {
        calls << QStringLiteral("invalidateProfile");
        held = providerStatus;  // the screens load it again
    }
    // Takes the status from the profile passed in, not from `providerStatus`, so the log shows
    // what the manager fetched. The alert and the disconnect have separate conditions: a second
    // call with a blocked account adds another "enforce" entry but neither an alert nor a status
    // change.
    QCoro::Task<void> enforceAccountStatus(UserProfile profile) override {
        calls << QStringLiteral("enforce ") + nameOf(profile.status);
        // What the orchestrator does: one alert per blocked account, then disconnect.
        if (profile.status != AccountStatus::active && !alerted) {
            alerted = true;
            alerts << QStringLiteral("accountSuspendedTitle");
        }
        if (profile.status != AccountStatus::active && current == VpnConnectionStatus::connected) {
            // Stored before the signal, so a slot that asks status() already reads the new value.
            // It also makes the condition false for the next call.
            current = VpnConnectionStatus::disconnected;
            emit statusChanged(*current);
        }
        co_return;
    }
    QCoro::Task<void> refreshBranding() override { return note("branding"); }
    void clearFailedLogo() override { calls << QStringLiteral("clearLogo"); }
    QCoro::Task<void> refreshServers() override { return note("servers"); }
    void setOpenWindowAction(std::function<void()> action) override { openWindow = std::move(action); }

    // Plays the tunnel side: a test changes the status and the listeners run inside this call, so
    // the tray can be checked on the next line without waiting.
    void setStatus(VpnConnectionStatus status) {
        current = status;
        emit statusChanged(status);
    }
    int count(const QString& call) const { return int(calls.count(call)); }

    QStringList calls;
    QStringList alerts;
    // Empty means that no status has been reported yet, which is not the same value as
    // disconnected, though the tray shows it as such.
    std::optional<VpnConnectionStatus> current;
    bool signedInNow = true;
    bool profileFails = false;
    bool alerted = false;
    AccountStatus providerStatus = AccountStatus::active;
    std::optional<AccountStatus> held = AccountStatus::active;
    std::function<void()> openWindow;

private:
    QCoro::Task<void> note(const char* name) {
        calls << QString::fromLatin1(name);
        co_return;
    }
};

// The order of the members matters. The tray refers to the icon, and the manager to the targets,
// the tray and the window; members are destroyed in reverse, so the manager goes first, while all
// it refers to still exists.
struct Rig {
    FakeTargets targets;
    testing::FakeTrayIcon icon;
    testing::FakeWindowManager window;
    SystemTrayService tray{icon, [] { return QStringLiteral("Halvex"); }, {}, {}};
    // The short interval lets several refresh ticks fit into the timeouts of the tests.
    VpnLifecycleManager manager{targets, &tray, &window, 40ms};
};

}  // namespace

class LifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void startSyncsAndRefreshes() {
        Rig rig;
        rig.manager.start();
        QVERIFY(rig.targets.calls.isEmpty());  // scheduled, not run inside start
        // Compares just the first four entries, because later ticks keep adding to the list while
        // the test waits.
        QTRY_COMPARE_WITH_TIMEOUT(rig.targets.calls.mid(0, 4),
                                  (QStringList{"sync", "branding", "profile", "enforce active"}), 1000);
        // Each tick: account, branding, servers.
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("servers") >= 2, 2000);
        // Branding is refreshed once at the start and once in each tick, ahead of the servers. Two
        // "servers" entries therefore mean at least 1 + 2 = 3 "branding" entries, while the sync
        // stays at the single one from the start.
        QVERIFY(rig.targets.count("branding") >= 3);
        QCOMPARE(rig.targets.count("sync"), 1);
    }

    void trayFollowsEveryStatus() {
        Rig rig;
        rig.targets.current.reset();
        rig.tray.init();
        rig.manager.start();
        // With no status from the targets, the tray falls back to disconnected and not to an
        // unknown state.
        QCOMPARE(rig.tray.status(), VpnConnectionStatus::disconnected);
        rig.targets.setStatus(VpnConnectionStatus::connecting);
        QCOMPARE(rig.icon.menu.first().label, QStringLiteral("Halvex - Connecting..."));
        rig.targets.setStatus(VpnConnectionStatus::connected);
        QCOMPARE(rig.icon.toolTip, QStringLiteral("Halvex - Connected"));
    }

    void trayToggleConnectsOrDisconnects() {
        Rig rig;
        rig.tray.init();
        rig.manager.start();
        // Start has only scheduled its work, and this test never returns to the event loop, so no
        // sync or refresh can slip into the list compared at the end.
        rig.targets.calls.clear();
        rig.icon.choose(QStringLiteral("toggle"));  // no status yet counts as disconnected
        // The fake's quickConnect changes no status, so the test moves it on by hand. Connecting
        // already counts as on: the second toggle cancels the attempt and does not start another.
        rig.targets.setStatus(VpnConnectionStatus::connecting);
        rig.icon.choose(QStringLiteral("toggle"));
        QCOMPARE(rig.targets.calls, (QStringList{"quickConnect", "disconnect"}));
    }

    void returnToForegroundRefreshesEverything() {
        Rig rig;
        rig.manager.start();
        // Lets the sync of the start happen first, so that the counts below change through the
        // window alone.
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("sync") == 1, 1000);
        rig.window.setActive(true);  // first activation: not a return
        QCOMPARE(rig.targets.count("sync"), 1);
        rig.window.setActive(false);
        rig.window.setActive(true);
        QCOMPARE(rig.targets.count("sync"), 2);
        QCOMPARE(rig.targets.count("clearLogo"), 1);
        // Coming back from hidden makes the window both shown and active. The whole sequence may
        // add one sync, from 2 to 3, so the two signs of one return must not be counted twice.
        rig.window.show();
        rig.window.hide();
        rig.window.show();
        rig.window.setActive(true);
        QCOMPARE(rig.targets.count("sync"), 3);
    }

    void suspendedAccountIsAlertedOnceAndDisconnected() {
        Rig rig;
        rig.tray.init();
        // Connected before the manager starts, so that there is a tunnel to take down once the
        // account is found suspended.
        rig.targets.setStatus(VpnConnectionStatus::connected);
        rig.manager.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("enforce active") >= 1, 1000);
        // Held and provider status are both active here, so a plain refresh must leave the
        // screens' profile alone.
        QVERIFY(!rig.targets.calls.contains(QStringLiteral("invalidateProfile")));

        rig.targets.providerStatus = AccountStatus::suspended;
        // Waits for two checks of the suspended account: the first alerts and disconnects, the
        // second shows that a repeated tick adds no alert and no reload.
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("enforce suspended") >= 2, 2000);
        QCOMPARE(rig.targets.alerts, QStringList{"accountSuspendedTitle"});
        QCOMPARE(rig.targets.current, VpnConnectionStatus::disconnected);
        // The disconnect happens inside enforceAccountStatus, and its signal alone brings the new
        // status to the tray.
        QCOMPARE(rig.icon.toolTip, QStringLiteral("Halvex - Disconnected"));
        // The screens' profile is reloaded once, when the status first differs.
        QCOMPARE(rig.targets.count("invalidateProfile"), 1);
    }

    void signedOutOrFailingProfileChecksNothing() {
        Rig rig;
        rig.targets.signedInNow = false;
        rig.manager.start();
        // The servers come last in a tick, so seeing them proves that the account step has been
        // passed, and skipped, while signed out.
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("servers") >= 1, 1000);
        QCOMPARE(rig.targets.count("profile"), 0);
        rig.targets.signedInNow = true;
        rig.targets.profileFails = true;
        // The "profile" entry shows that the fetch was tried. As it throws, there is no status to
        // act on, and an account must not be treated as blocked because of a network error.
        QTRY_VERIFY_WITH_TIMEOUT(rig.targets.count("profile") >= 1, 1000);
        QVERIFY(rig.targets.calls.filter(QStringLiteral("enforce")).isEmpty());
    }

    void notificationTapsOpenTheWindow() {
        Rig rig;
        rig.manager.start();
        QVERIFY(rig.targets.openWindow);
        // Start installs the action on the targets; calling it here stands for a tap on a
        // notification.
        rig.targets.openWindow();
        QCOMPARE(rig.window.calls, (QStringList{"show", "focus"}));
    }

    void disposedManagerDoesNothingMore() {
        Rig rig;
        rig.tray.init();
        rig.manager.start();
        // Disposed before the event loop has run, so even the work scheduled by start must be
        // dropped, not just the later ticks.
        rig.manager.dispose();
        // Three intervals of 40 ms, enough for ticks to show up if the timer were still running.
        QTest::qWait(120);
        QVERIFY(rig.targets.calls.isEmpty());
        // The tray and the window outlive the manager's work, so their signals still fire; the
        // empty list below shows that it no longer listens to them.
        rig.icon.choose(QStringLiteral("toggle"));
        rig.window.setActive(false);
        rig.window.setActive(true);
        QVERIFY(rig.targets.calls.isEmpty());
        QVERIFY(!rig.targets.openWindow);
    }
};

QTEST_MAIN(LifecycleTest)
#include "lifecycle_test.moc"
