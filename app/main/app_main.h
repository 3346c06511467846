#pragma once
// The app library's entry, run by the host on its UI thread once its window exists.

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

class QQmlEngine;
class QQuickItem;

namespace halvex {

class AppScope;
class ChannelRegistry;
class TrayIcon;
class WindowManager;

// What the host gives the app.
struct AppHost {
    QQmlEngine* engine = nullptr;
    ChannelRegistry* channels = nullptr;
    // The command line after the program name; "--initial-route=PATH" starts the app on
    // PATH instead of "/" (the sign-in redirect still applies).
    QStringList arguments;
    std::shared_ptr<WindowManager> windowManager;
    std::shared_ptr<TrayIcon> trayIcon;
};

// The app's frame could not be created; the message says why.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the app scope from the platform's plug-ins and the host's, then runs
// `startApp`. The scope lives as long as the engine.
QCoro::Task<QQuickItem*> runApp(AppHost host);

// Start-up on a ready scope, in this order: the texts on the engine, the branding
// record, the API client with its stored sign-in (awaited, then put in its slot), the
// stored settings, the tray with its open and quit actions, the frame `VpnApp`, which it
// answers, and last the window, once there is a frame for it (options applied when it is
// ready, then shown and focused, unless the app starts minimised: then it stays hidden;
// prevent-close on; closing hides it, another start of the program shows and focuses it).
// `exitProcess` ends the app at the end of Quit.
QCoro::Task<QQuickItem*> startApp(AppScope& scope, QQmlEngine& engine, std::function<void(int)> exitProcess);

}  // namespace halvex
