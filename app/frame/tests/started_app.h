/*
 * Runs the real startApp inside a constructor and keeps the fakes, the channel calls and the exit
 * codes for a test to inspect. The channel handler and the notification delegate go in first, then
 * the plug-ins, the scope and the frame, since each later step uses the earlier ones. The window
 * is shown by a task that start-up does not wait for, so tests have to wait for its calls. The
 * current scope and the notification delegate are process-wide and reset by the destructor, so two
 * instances must not overlap.
 */
#pragma once
// The app started as the host starts it, on fakes of the window, the tray, the host's
// channel and the notification plug-in; its frame in a window of its own. A test may
// adjust the plug-ins and fill slots of the scope before start-up runs.

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/platform/method_channel.h"
#include "core/platform/testing/fake_tray_icon.h"
#include "core/platform/testing/fake_window_manager.h"
#include "core/platform/testing/fakes.h"
#include "main/app_main.h"
#include "providers/app_scope.h"
#include "services/notifications/testing/fake_desktop_notifier.h"
#include "services/notifications/vpn_notification_service.h"
#include "task_runner.h"

#include <functional>
#include <memory>

namespace halvex::test {

using namespace std::chrono_literals;

struct StartedApp {
    using AdjustPlugins = std::function<void(AppPlugins&)>;
    using BeforeStart = std::function<void(AppScope&)>;

    static inline const QString kWireGuard = QStringLiteral("app.halvex.client/wireguard");

    explicit StartedApp(const AdjustPlugins& adjust = {}, const BeforeStart& beforeStart = {}) {
        channels.setHandler(kWireGuard, [this](const MethodCall& call, MethodResult result) {
            channelCalls << call.method;
            result.success(true);
        });
        // Must come before startApp, which installs the platform's own delegate when it finds
        // none.
        installNotifications();

        AppPlugins plugins;
        plugins.preferences = preferences;
        plugins.secrets = std::make_shared<testing::FakeSecretStore>();
        plugins.packageInfo = std::make_shared<testing::FakePackageInfo>();
        plugins.clock = clock;
        plugins.windowManager = window;
        plugins.trayIcon = tray;
        plugins.channels = &channels;
        plugins.timings.shell.quitChannelWait = 30ms;
        plugins.timings.shell.themeChange = 0ms;
        // Runs after the defaults, so a test's values win, and before the plug-ins are moved into
        // the scope.
        if (adjust) adjust(plugins);
        scope = std::make_unique<AppScope>(std::move(plugins));
        if (beforeStart) beforeStart(*scope);

        // Needed before start-up, because the frame is created from QML that imports the Halvex
        // module.
        engine.addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
        frame = runTask(startApp(*scope, engine, [this](int code) { exits << code; }));
        // `view` gives the frame a scene to live in. The fake window manager does not size it, so
        // the frame gets its size here.
        frame->setParentItem(view.contentItem());
        frame->setSize(QSizeF(900, 640));
    }

    ~StartedApp() {
        // Start-up gives the frame C++ ownership, so the engine will not delete it. It goes here,
        // while the engine and the scope still exist, as members are destroyed after this body.
        delete frame;
        AppScope::setCurrent(nullptr);
        VpnNotificationService::instance().setDelegate(nullptr);
    }

    // The process-wide notification service over a recording plug-in (start-up keeps a
    // delegate that is already there).
    void installNotifications() {
        VpnNotificationService& service = VpnNotificationService::instance();
        MobileNotificationDelegate::Dependencies deps;
        deps.plugin = notifier;
        // Points at the service's own tap actions, so a tap reported by the fake takes the same
        // path as a real one.
        deps.tapActions = &service.tapActions();
        deps.brandName = [] { return QStringLiteral("Halvex"); };
        delegate = std::make_shared<MobileNotificationDelegate>(std::move(deps));
        service.setDelegate(delegate);
        runTask(service.setEnabled(true));
    }

    // Declared before `scope`, which keeps a plain pointer to it and must be destroyed first.
    ChannelRegistry channels;
    std::shared_ptr<testing::FakePreferenceStore> preferences = std::make_shared<testing::FakePreferenceStore>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<testing::FakeWindowManager> window = std::make_shared<testing::FakeWindowManager>();
    std::shared_ptr<testing::FakeTrayIcon> tray = std::make_shared<testing::FakeTrayIcon>();
    std::shared_ptr<testing::FakeDesktopNotifier> notifier = std::make_shared<testing::FakeDesktopNotifier>();
    std::shared_ptr<MobileNotificationDelegate> delegate;
    QStringList channelCalls;
    QList<int> exits;
    // The engine and the view are declared after the scope and so are destroyed before it; QML
    // objects never outlive the scope they read.
    std::unique_ptr<AppScope> scope;
    QQmlEngine engine;
    QQuickWindow view;
    QQuickItem* frame = nullptr;
};

}  // namespace halvex::test
