/*
 * Runs the quit steps in a fixed order as one coroutine. The tunnel stop, the notification and the
 * window each have their own try block, which turns a failure into a log line, and optional parts
 * left empty are skipped.
 */
#include "frame/quit_sequence.h"

#include <QDebug>

#include "channel/channel_contract.h"
#include "core/platform/async.h"
#include "core/platform/method_channel.h"
#include "core/platform/window_manager.h"
#include "services/system_tray_service.h"

namespace halvex {

QCoro::Task<void> quitApp(QuitSteps steps) {
    try {
        MethodChannel wireguard(QString::fromLatin1(channel::wireguard::kName), steps.channels);
        // Named values: GCC 12 destroys temporaries made inside a co_await twice.
        QCoro::Task<QVariant> stop = wireguard.invokeMethod(QString::fromLatin1(channel::wireguard::method::kDisconnect));
        const QString late = QStringLiteral("the tunnel did not stop in time");
        // With the default of 8000 ms, a host that never answers leads to the catch block after 8
        // seconds, and quitting goes on.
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
            // Lifted first, as close() would otherwise be held back and the window would stay.
            steps.window->setPreventClose(false);
            steps.window->close();
        }
    } catch (...) {
        qInfo().noquote() << "[TRAY] closing the window while quitting failed: " + describeCurrentException();
    }
    if (steps.exitProcess) steps.exitProcess(0);
}

}  // namespace halvex
