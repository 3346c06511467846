#include "main/app_main.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "frame/quit_sequence.h"
#include "providers/branding_providers.h"
#include "core/l10n/live_texts.h"
#include "core/platform/async.h"
#include "core/platform/window_manager.h"
#include "providers/update_providers.h"
#include "providers/api_providers.h"
#include "providers/platform_plugins.h"
#include "providers/settings_providers.h"
#include "providers/shell_providers.h"
#include "screens/vpn/startup_launch.h"
#include "services/notifications/vpn_notification_service.h"

namespace halvex {

namespace {

const QString kInitialRouteArgument = QStringLiteral("--initial-route=");

QString initialRouteFrom(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.startsWith(kInitialRouteArgument)) return argument.mid(kInitialRouteArgument.size());
    return QStringLiteral("/");
}

// Sizes, centres and titles the window once it is ready, then shows and focuses it.
QCoro::Task<void> showWhenReady(QPointer<WindowManager> window, WindowOptions options) {
    // Made outside the co_await: GCC 12 destroys an argument copied inside it twice.
    QCoro::Task<void> ready = window->applyWhenReady(std::move(options));
    co_await std::move(ready);
    if (!window) co_return;
    window->show();
    window->focus();
}

void showAndFocus(WindowManager* window) {
    if (!window) return;
    window->show();
    window->focus();
}

// Closing the window only hides it: the app stays in the tray, the tunnel untouched.
// Another start of the program brings it back.
void listenToWindow(WindowManager& window) {
    QObject::connect(&window, &WindowManager::closeRequested, &window, [w = &window] { w->hide(); });
    QObject::connect(&window, &WindowManager::showRequested, &window, [w = &window] { showAndFocus(w); });
}

// The platform's notifications, bound to the tap actions; their plug-in starts in the
// background. A delegate already in place (a second start in one process) is kept.
void startNotifications() {
    VpnNotificationService& notifications = VpnNotificationService::instance();
    if (!notifications.delegate()) notifications.installPlatformDelegate();
    fireAndForget(notifications.init());
}

QQuickItem* createFrame(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData("import Halvex\nVpnApp {}\n", QUrl(QStringLiteral("qrc:/halvex-app-entry.qml")));
    QObject* created = component.create();
    auto* frame = qobject_cast<QQuickItem*>(created);
    if (!frame) {
        delete created;
        QString reasons;
        for (const QQmlError& error : component.errors()) reasons += error.toString() + QLatin1Char('\n');
        throw StartupError("the app's frame could not be created:\n" + reasons.toStdString());
    }
    QQmlEngine::setObjectOwnership(frame, QQmlEngine::CppOwnership);
    return frame;
}

}  // namespace

QCoro::Task<QQuickItem*> runApp(AppHost host) {
    AppPlugins plugins = platformPlugins(host.channels);
    plugins.windowManager = std::move(host.windowManager);
    plugins.trayIcon = std::move(host.trayIcon);
    plugins.initialRoute = initialRouteFrom(host.arguments);
    plugins.startMinimised = host.arguments.contains(StartupLaunch::kMinimisedArgument);
    auto* scope = new AppScope(std::move(plugins), host.engine);
    // A named value, not a temporary inside the co_await: see app_entry.cpp in the host.
    std::function<void(int)> exitProcess = [](int code) { QCoreApplication::exit(code); };
    co_return co_await startApp(*scope, *host.engine, std::move(exitProcess));
}

QCoro::Task<QQuickItem*> startApp(AppScope& scope, QQmlEngine& engine, std::function<void(int)> exitProcess) {
    QPointer<AppScope> alive = &scope;
    AppScope::setCurrent(&scope);
    LiveTexts::install(&engine);

    const Branding branding = initBranding(scope);

    auto api = makeHolder<ApiService>(scope.config().apiBaseUrl, scope.preferences(), scope.secrets(),
                                      scope.clock(), scope.timings().api);
    co_await api->init();
    if (!alive) throw StartupError("the app was closed while it started");
    scope.put(apiServiceProvider, api);

    startNotifications();

    QPointer<WindowManager> window = scope.windowManager();
    bool hidden = false;
    if (window) {
        co_await window->ensureInitialized();
        if (!alive) throw StartupError("the app was closed while it started");
        SettingsNotifier& settings = scope.read(settingsProvider);
        co_await settings.ready();
        if (!alive) throw StartupError("the app was closed while it started");
        hidden = scope.plugins().startMinimised || settings.flag(settings::startMinimised);
    }

    // The tray's Quit, also run once a downloaded setup has started.
    SystemTrayService* tray = SystemTrayService::instance();
    const QuitSteps quit{scope.channels(), scope.timings().shell.quitChannelWait,
                         [] { return VpnNotificationService::instance().dismiss(); }, tray, window,
                         std::move(exitProcess)};
    const auto quitAction = [quit] { fireAndForget(quitApp(quit)); };
    scope.read(updateInstallerProvider).setQuitAction(quitAction);
    if (tray) {
        tray->init();
        tray->setOpenAction([window] { showAndFocus(window); });
        tray->setQuitAction(quitAction);
    }

    // The window is set up only once there is a frame to fill it: an app that cannot start
    // never shows it.
    QQuickItem* frame = createFrame(engine);
    if (window) {
        const WindowOptions options{QSize(1100, 750), true, QSize(800, 600), branding.brandName()};
        window->setStartsHidden(hidden);
        // A hidden window draws no frame: its options wait for its first show.
        fireAndForget(hidden ? window->applyWhenReady(options) : showWhenReady(window, options));
        window->setPreventClose(true);
        listenToWindow(*window);
    }
    co_return frame;
}

}  // namespace halvex
