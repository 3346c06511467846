#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on a D-Bus session bus.
//
// The service names each notification by its own id; this keeps the app's id → the
// service's id of the notifications it showed, replaces a shown one in place, and
// forgets an id when the service reports it closed. A click on a notification's body
// arrives as the "default" action. Signals are taken only from the bus name's current
// owner, so another program on the bus cannot fake a tap.

#include "core/platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <chrono>

namespace halvex {

class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // `callLimit`: how long one call to the service may take.
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 std::chrono::milliseconds callLimit = std::chrono::seconds(5));
    ~FreedesktopNotifier() override;

    QCoro::Task<void> initialize(NotificationIdentity identity, TapHandler onTap) override;
    QCoro::Task<void> show(int id, QString title, QString body) override;
    QCoro::Task<void> cancel(int id) override;

private slots:
    void onActionInvoked(uint serviceId, const QString& actionKey);
    void onNotificationClosed(uint serviceId, uint reason);

private:
    QCoro::Task<QDBusMessage> call(const QString& method, QVariantList arguments);
    void connectSignals();

    QDBusConnection _bus;
    std::chrono::milliseconds _callLimit;
    NotificationIdentity _identity;
    TapHandler _onTap;
    bool _signalsConnected = false;
    QHash<int, uint> _shown;  // the app's id → the service's id
};

}  // namespace halvex
