/*
 * Creates the tray service over the scope's tray icon and gives C++ callers a way to reach it.
 */
#include "providers/shell_providers.h"

#include <QCoreApplication>
#include <QDir>

#include "core/branding/branding_service.h"

namespace halvex {

const Slot<SystemTrayService> systemTrayProvider("systemTrayProvider", [](AppScope& scope) {
    if (!scope.trayIcon()) throw std::logic_error("the app has no tray plug-in");
    return makeHolder<SystemTrayService>(
        *scope.trayIcon(), [] { return BrandingService::instance().current().brandName(); },
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app_icon.ico")),
        [](int code) { QCoreApplication::exit(code); });
});

SystemTrayService* SystemTrayService::instance() {
    AppScope* scope = AppScope::current();
    // Checking for the icon first gives callers null where reading the slot would throw.
    if (!scope || !scope->trayIcon()) return nullptr;
    return &scope->read(systemTrayProvider);
}

}  // namespace halvex
