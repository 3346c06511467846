#include "host/shell/app_entry.h"

#include <QDebug>

#include <cstdio>

#include "core/platform/tray_icon.h"
#include "core/platform/window_manager.h"
#include "main/app_main.h"

namespace halvex::host {

QCoro::Task<QQuickItem*> StartApp(QQmlEngine& engine, ChannelRegistry& channels, QStringList arguments,
                                  std::shared_ptr<WindowManager> window, std::shared_ptr<TrayIcon> tray) {
    // Built as a named value: GCC 12 destroys temporaries made inside a co_await
    // expression twice.
    AppHost host{&engine, &channels, std::move(arguments), std::move(window), std::move(tray)};
    try {
        co_return co_await runApp(std::move(host));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[Host] the app did not start:" << e.what();
        co_return nullptr;
    }
}

}  // namespace halvex::host
