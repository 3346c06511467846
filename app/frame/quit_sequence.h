#pragma once
// Ends the app from the tray's Quit: stops the tunnel through the host's channel, clears
// the connection notification, removes the tray icon, closes the window and exits with
// status 0. Each step's failure is swallowed and the next one runs, so the app always
// ends, even when the host never answers.
//
// The tunnel is stopped directly through the channel rather than through the
// connection orchestrator, so quitting never waits for the provider API.

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace halvex {

class ChannelRegistry;
class SystemTrayService;
class WindowManager;

struct QuitSteps {
    ChannelRegistry* channels = nullptr;
    std::chrono::milliseconds channelWait{8000};  // the most the tunnel stop may take
    // Clears the connection notification; none while the app has no notifications.
    std::function<QCoro::Task<void>()> dismissNotifications;
    SystemTrayService* tray = nullptr;
    WindowManager* window = nullptr;
    std::function<void(int code)> exitProcess;
};

QCoro::Task<void> quitApp(QuitSteps steps);

}  // namespace halvex
