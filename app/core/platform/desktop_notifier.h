#pragma once
// The desktop-notification plug-in: shows and removes the app's notifications through
// the platform's notification service and reports taps.
//
// Notifications are named by the app's own ids (1001, 1002…); showing an id that is on
// screen replaces it. Every notification is quiet: no sound, no buttons, no inputs,
// no images.
//
// Contract:
// - `initialize` connects to the platform's service; it throws with a reason when there
//   is none, and may be called again after a failure. `show` and `cancel` are called only
//   after an `initialize` that succeeded.
// - `cancel` of an id that is not showing does nothing.
// - The tap handler runs on the UI thread with the app's id of the notification, for
//   taps on notifications shown since `initialize`.
//
// Implementations: desktop_notifier_linux.cpp (the freedesktop notification service on
// the session bus), desktop_notifier_win32.cpp (the tray icon's balloon messages).

#include <QCoroTask>
#include <QString>
#include <QUuid>

class QSystemTrayIcon;

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

// Who the notifications come from.
struct NotificationIdentity {
    QString appName;                  // the brand name
    QString appUserModelId;           // the identity the system groups them under
    QUuid guid;                       // the app's fixed notification GUID
    std::optional<QString> iconPath;  // the app icon file, when there is one
};

class DesktopNotifier {
public:
    using TapHandler = std::function<void(int id)>;

    virtual ~DesktopNotifier() = default;

    virtual QCoro::Task<void> initialize(NotificationIdentity identity, TapHandler onTap) = 0;
    virtual QCoro::Task<void> show(int id, QString title, QString body) = 0;
    virtual QCoro::Task<void> cancel(int id) = 0;
};

// The plug-in of the platform the app runs on.
std::shared_ptr<DesktopNotifier> createDesktopNotifier();

// Hands the tray icon to a plug-in that shows notifications through it (Windows);
// elsewhere it is not needed and ignored. The tray service calls it once its icon exists.
void useTrayIconForNotifications(QSystemTrayIcon* icon);

}  // namespace halvex
