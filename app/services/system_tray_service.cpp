/*
 * Turns the brand and the connection status into a tray tooltip and menu, and clicks into the
 * actions set by others. The init, updateStatus and refresh calls all end in rebuild, and a click
 * comes back as the key that menuFor gave the item, which onMenuItem matches. After remove, a new
 * status is still stored but rebuild no longer shows it.
 */
#include "services/system_tray_service.h"

#include "core/l10n/app_localizations.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "core/platform/async.h"

namespace halvex {

SystemTrayService::SystemTrayService(TrayIcon& tray, std::function<QString()> brandName, QString iconPath,
                                     ExitProcess exitProcess, QObject* parent)
    : QObject(parent),
      _tray(tray),
      _brandName(std::move(brandName)),
      _iconPath(std::move(iconPath)),
      _exitProcess(std::move(exitProcess)) {}

void SystemTrayService::init() {
    // A repeated init sets the icon and menu again but must not connect again, or one click would
    // run its action twice.
    if (!_listening) {
        _listening = true;
        connect(&_tray, &TrayIcon::leftButtonPressed, this, [this] {
            // Looked up at the click, so the action may be set after init.
            if (_open) _open();
        });
        connect(&_tray, &TrayIcon::rightButtonPressed, this, [this] { _tray.popUpContextMenu(); });
        connect(&_tray, &TrayIcon::menuItemClicked, this, &SystemTrayService::onMenuItem);
    }
    const QString shown = QDir::toNativeSeparators(_iconPath);
    qInfo().noquote() << "[TRAY] Looking for icon at: " + shown + " (exists: " +
                             (QFileInfo(_iconPath).isFile() ? "true" : "false") + ")";
    try {
        _tray.setIcon(_iconPath);
    } catch (...) {
        qInfo().noquote() << "[TRAY] Failed to set icon: " + describeCurrentException();
    }
    // Runs even when the icon could not be set, so the tooltip and menu are still attempted.
    rebuild();
}

void SystemTrayService::updateStatus(VpnConnectionStatus status) {
    if (status == _status) return;
    _status = status;
    rebuild();
}

void SystemTrayService::refresh() { rebuild(); }

void SystemTrayService::remove() {
    // Set before destroy, so rebuilds stay off even when destroy throws.
    _removed = true;
    try {
        _tray.destroy();
    } catch (...) {
        qInfo().noquote() << "[TRAY] Failed to remove the icon: " + describeCurrentException();
    }
}

QString SystemTrayService::statusText(VpnConnectionStatus status) {
    switch (status) {
        case VpnConnectionStatus::disconnected:
            return AppLocalizations::translate(QStringLiteral("notifDisconnected"));
        case VpnConnectionStatus::connecting:
            return AppLocalizations::translate(QStringLiteral("connecting"));
        case VpnConnectionStatus::connected:
            return AppLocalizations::translate(QStringLiteral("connected"));
        case VpnConnectionStatus::disconnecting:
            return AppLocalizations::translate(QStringLiteral("disconnecting"));
    }
    return {};
}

QList<TrayMenuItem> SystemTrayService::menuFor(VpnConnectionStatus status, const QString& brandName) {
    QList<TrayMenuItem> menu;
    // The status line has an empty key, which matches no branch of onMenuItem.
    menu.append({TrayMenuItem::Kind::item, {}, brandName + QStringLiteral(" - ") + statusText(status), false});
    menu.append(TrayMenuItem::separator());
    // Connecting offers Disconnect, like connected. Both entries share the key "toggle", so the
    // action has to work out the direction itself. While disconnecting there is no entry, and two
    // separators follow each other.
    if (status == VpnConnectionStatus::disconnected)
        menu.append({TrayMenuItem::Kind::item, QStringLiteral("toggle"), AppLocalizations::translate(QStringLiteral("connect"))});
    else if (status != VpnConnectionStatus::disconnecting)
        menu.append({TrayMenuItem::Kind::item, QStringLiteral("toggle"), AppLocalizations::translate(QStringLiteral("disconnect"))});
    menu.append(TrayMenuItem::separator());
    menu.append({TrayMenuItem::Kind::item, QStringLiteral("open"), AppLocalizations::translate(QStringLiteral("trayOpen"))});
    menu.append(TrayMenuItem::separator());
    menu.append({TrayMenuItem::Kind::item, QStringLiteral("quit"), AppLocalizations::translate(QStringLiteral("trayQuit"))});
    return menu;
}

void SystemTrayService::rebuild() {
    if (_removed) return;
    const QString brand = _brandName ? _brandName() : QString();
    try {
        _tray.setToolTip(brand + QStringLiteral(" - ") + statusText(_status));
        _tray.setContextMenu(menuFor(_status, brand));
    } catch (...) {
        qInfo().noquote() << "[TRAY] Failed to update the menu: " + describeCurrentException();
    }
}

void SystemTrayService::onMenuItem(const QString& key) {
    if (key == QLatin1String("open")) {
        if (_open) _open();
    } else if (key == QLatin1String("toggle")) {
        if (_toggle) _toggle();
    } else if (key == QLatin1String("quit")) {
        // A quit action takes over the whole exit, removal of the icon included. Without one the
        // icon goes first, because nothing after the exit call can be relied on to run.
        if (_quit) {
            _quit();
        } else {
            remove();
            if (_exitProcess) _exitProcess(0);
        }
    }
}

}  // namespace halvex
