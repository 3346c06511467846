#pragma once
// The notification-area icon: a tooltip and a menu that show the brand and the
// connection status, with Connect/Disconnect, Open and Quit.
//
// The actions behind the menu are set by others: open and quit by start-up, toggle by
// the lifecycle manager. An action not set yet does nothing (Quit then removes the icon
// and ends the app by itself). Failures of the tray plug-in never stop the app; they
// only write "[TRAY]" lines.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "core/platform/tray_icon.h"
#include "models/vpn_models.h"

namespace halvex {

class SystemTrayService : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using ExitProcess = std::function<void(int code)>;

    // `brandName` is read at every rebuild; `iconPath` is the icon file `init` shows.
    // `exitProcess` ends the app when Quit is chosen with no quit action set.
    SystemTrayService(TrayIcon& tray, std::function<QString()> brandName, QString iconPath,
                      ExitProcess exitProcess, QObject* parent = nullptr);

    // The running app's tray service, or none before start-up made it.
    static SystemTrayService* instance();

    // Listens to the icon, shows the icon file and builds the tooltip and menu.
    void init();
    // Rebuilds the menu when `status` differs from the one shown.
    void updateStatus(VpnConnectionStatus status);
    // Rebuilds the tooltip and menu (after the brand changed).
    void refresh();
    // Removes the icon; failures are swallowed.
    void remove();

    void setOpenAction(Action action) { _open = std::move(action); }
    void setQuitAction(Action action) { _quit = std::move(action); }
    void setToggleAction(Action action) { _toggle = std::move(action); }

    VpnConnectionStatus status() const { return _status; }

    // "Disconnected", "Connecting...", "Connected", "Disconnecting...".
    static QString statusText(VpnConnectionStatus status);
    // The menu for a status: the status line, then the toggle, Open and Quit between
    // separators (no toggle while disconnecting).
    static QList<TrayMenuItem> menuFor(VpnConnectionStatus status, const QString& brandName);

private:
    void rebuild();
    void onMenuItem(const QString& key);

    TrayIcon& _tray;
    std::function<QString()> _brandName;
    QString _iconPath;
    ExitProcess _exitProcess;
    VpnConnectionStatus _status = VpnConnectionStatus::disconnected;
    bool _listening = false;
    bool _removed = false;
    Action _open;
    Action _quit;
    Action _toggle;
};

}  // namespace halvex
