// Desktop notifications on Windows, shown as balloon messages of the app's tray icon.
//
// This stands in for toast notifications, which need the Windows Runtime toast API and
// an installed Start-menu shortcut carrying the app's identity. Balloons come from the
// notification-area icon the app already has; Windows 10 and later show them as toasts
// in the Action Center under the app's name. What differs from real toasts:
// - one balloon shows at a time: showing another replaces it;
// - a shown balloon cannot be withdrawn: `cancel` only forgets it, so a later click on it
//   is not reported;
// - a click reports the balloon shown last.
//
// The tray service hands its icon over with `useTrayIcon`; until then `initialize` fails
// and the delegate tries again at the next notification.

#include "core/platform/desktop_notifier.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <optional>
#include <stdexcept>

namespace halvex {

namespace {

QPointer<QSystemTrayIcon> g_trayIcon;

class TrayBalloonNotifier final : public QObject, public DesktopNotifier {
public:
    QCoro::Task<void> initialize(NotificationIdentity identity, TapHandler onTap) override {
        if (!g_trayIcon) throw std::runtime_error("the tray icon is not there yet");
        if (!QSystemTrayIcon::supportsMessages()) throw std::runtime_error("the tray cannot show messages");
        _identity = std::move(identity);
        _onTap = std::move(onTap);
        QObject::disconnect(_clicked);
        _clicked = QObject::connect(g_trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
            if (_lastShown && _onTap) _onTap(*_lastShown);
        });
        co_return;
    }

    QCoro::Task<void> show(int id, QString title, QString body) override {
        if (!g_trayIcon) throw std::runtime_error("the tray icon is gone");
        const QIcon icon = _identity.iconPath ? QIcon(*_identity.iconPath) : QIcon();
        g_trayIcon->showMessage(title, body, icon);
        _lastShown = id;
        co_return;
    }

    QCoro::Task<void> cancel(int id) override {
        if (_lastShown == id) _lastShown.reset();
        co_return;
    }

private:
    NotificationIdentity _identity;
    TapHandler _onTap;
    QMetaObject::Connection _clicked;
    std::optional<int> _lastShown;
};

}  // namespace

// Called by the tray service once its icon exists.
void useTrayIconForNotifications(QSystemTrayIcon* icon) { g_trayIcon = icon; }

std::shared_ptr<DesktopNotifier> createDesktopNotifier() { return std::make_shared<TrayBalloonNotifier>(); }

}  // namespace halvex
