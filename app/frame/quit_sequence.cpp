#include "frame/quit_sequence.h"

#include <QDebug>

#include "core/platform/async.h"
#include "core/platform/method_channel.h"
#include "core/platform/window_manager.h"
#include "services/system_tray_service.h"
#include "services/vpn_engines.h"

namespace halvex {

QCoro::Task<void> quitApp(QuitSteps steps) {
    try {
        MethodChannel channel(QString::fromLatin1(MethodChannelWireGuardEngine::kChannelName), steps.channels);
        // Named values: GCC 12 destroys temporaries made inside a co_await twice.
        QCoro::Task<QVariant> stop = channel.invokeMethod(QStringLiteral("disconnect"));
        const QString late = QStringLiteral("the tunnel did not stop in time");
        co_await withTimeout(std::move(stop), steps.channelWait, late);
    } catch (...) {
        qInfo().noquote() << "[VPN] quitting without a confirmed tunnel stop: " + describeCurrentException();
    }
    try {
        if (steps.dismissNotifications) co_await steps.dismissNotifications();
    } catch (...) {
        qInfo().noquote() << "[Notifications] dismiss while quitting failed: " + describeCurrentException();
    }
    if (steps.tray) steps.tray->remove();
    try {
        if (steps.window) {
            steps.window->setPreventClose(false);
            steps.window->close();
        }
    } catch (...) {
        qInfo().noquote() << "[TRAY] closing the window while quitting failed: " + describeCurrentException();
    }
    if (steps.exitProcess) steps.exitProcess(0);
}

}  // namespace halvex
