#pragma once
// The app's one entry point for connection notifications.
//
// Start-up installs the delegate that shows them; the settings switch them on and off
// (off until the settings' first load says otherwise). While off, nothing new is shown,
// but `dismiss` still removes the "connected" notification. The two tap actions are
// slots that other parts of the app fill (see NotificationTapActions).
//
// Process-wide: `instance()` is the app's; tests make their own. Everything runs on the
// UI thread; no operation fails.

#include "services/notifications/notification_delegate.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace halvex {

class VpnNotificationService {
public:
    static VpnNotificationService& instance();

    void setDelegate(std::shared_ptr<MobileNotificationDelegate> delegate) { _delegate = std::move(delegate); }
    MobileNotificationDelegate* delegate() const { return _delegate.get(); }
    // The platform's delegate, bound to this service's tap actions.
    void installPlatformDelegate();

    QCoro::Task<void> init();
    bool enabled() const { return _enabled; }
    // Off also removes the "connected" notification.
    QCoro::Task<void> setEnabled(bool on);

    QCoro::Task<void> showConnected(QString name, QString detail);
    QCoro::Task<void> showDisconnected();
    QCoro::Task<void> showVpnDisconnected();
    QCoro::Task<void> showAlert(QString title, QString text);
    QCoro::Task<void> dismiss();

    NotificationTapActions& tapActions() { return _tapActions; }
    void setOpenWindowAction(std::function<void()> action) { _tapActions.openWindow = std::move(action); }
    void setReconnectAction(std::function<void()> action) { _tapActions.reconnect = std::move(action); }

private:
    std::shared_ptr<MobileNotificationDelegate> _delegate;
    bool _enabled = false;
    NotificationTapActions _tapActions;
};

}  // namespace halvex
