#include "host/app/app_entry.h"

#include <cstdio>

#include "core/platform/tray_icon.h"
#include "core/platform/window_manager.h"
#include "main/app_main.h"

namespace halvex::host {

QCoro::Task<QQuickItem*> StartApp(QQmlEngine& engine, ChannelRegistry& channels, QStringList arguments,
                                  std::shared_ptr<WindowManager> window, std::shared_ptr<TrayIcon> tray) {
    try {
        co_return co_await runApp({&engine, &channels, std::move(arguments), std::move(window), std::move(tray)});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[Host] the app did not start: %s\n", e.what());
        co_return nullptr;
    }
}

}  // namespace halvex::host
