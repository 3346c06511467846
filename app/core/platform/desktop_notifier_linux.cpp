/*
 * Shows and withdraws notifications by asynchronous D-Bus calls and turns the service's signals
 * back into the app's ids. Requests go through one helper that turns a missing bus or an error
 * reply into an exception. The table from app id to service id ties the parts together: showing
 * fills it, cancelling and the closed signal empty it, and a tap is looked up in it.
 * Initialization must succeed first, since it stores the identity and tap handler and connects the
 * signals.
 */
#include "core/platform/desktop_notifier_linux.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPointer>
#include <QVariantMap>

#include <stdexcept>

namespace halvex {

namespace {

const QString kDefaultAction = QStringLiteral("default");

std::runtime_error busError(const QString& what, const QString& detail) {
    return std::runtime_error((what + QStringLiteral(": ") + detail).toStdString());
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, std::chrono::milliseconds callLimit)
    : _bus(std::move(bus)), _callLimit(callLimit) {}

FreedesktopNotifier::~FreedesktopNotifier() = default;

std::shared_ptr<DesktopNotifier> createDesktopNotifier() { return std::make_shared<FreedesktopNotifier>(); }

void useTrayIconForNotifications(QSystemTrayIcon*) {}

QCoro::Task<QDBusMessage> FreedesktopNotifier::call(const QString& method, QVariantList arguments) {
    if (!_bus.isConnected())
        throw busError(QStringLiteral("no session bus"), _bus.lastError().message());
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), method);
    message.setArguments(arguments);
    // A service that stays silent past the limit, 5000 ms by default, gives an error reply, so the
    // wait below ends either way.
    QDBusPendingCall pending = _bus.asyncCall(message, static_cast<int>(_callLimit.count()));
    QDBusMessage reply = co_await pending;
    // No member is used after the wait, so the notifier may be destroyed while a call is pending;
    // callers check for that themselves before touching their state.
    if (reply.type() == QDBusMessage::ErrorMessage) throw busError(method, reply.errorMessage());
    co_return reply;
}

QCoro::Task<void> FreedesktopNotifier::initialize(NotificationIdentity identity, TapHandler onTap) {
    QPointer<FreedesktopNotifier> self(this);
    // Asking for the capabilities proves that a notification service answers.
    const QString method = QStringLiteral("GetCapabilities");
    co_await call(method, QVariantList());
    if (!self) co_return;
    // Stored only after the service has answered, so a failed attempt leaves the earlier identity
    // and handler in place.
    _identity = std::move(identity);
    _onTap = std::move(onTap);
    connectSignals();
}

void FreedesktopNotifier::connectSignals() {
    // Initialization may run again; signals that are already connected are kept.
    if (_signalsConnected) return;
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath),
                  iface = QString::fromLatin1(kInterface);
    _signalsConnected =
        _bus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString))) &&
        _bus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<void> FreedesktopNotifier::show(int id, QString title, QString body) {
    QPointer<FreedesktopNotifier> self(this);
    // If 1001 is on screen as service id 7, this is 7 and the service replaces it in place; an id
    // not in the table gives 0, which asks for a new notification.
    const uint replaces = _shown.value(id, 0);
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    // The notification specification wants a byte here; a plain int would go over the bus as
    // another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));  // normal
    const QString icon = _identity.iconPath.value_or(QString());
    // The "default" action is the click on the body; it shows no button.
    const QStringList actions{kDefaultAction, QString()};
    QVariantList arguments;
    // The order and types must match the signature of Notify, which is why the replaced id is
    // unsigned. The final -1 leaves the display time to the service.
    arguments << _identity.appName << replaces << icon << title << body << actions << hints << -1;
    const QString method = QStringLiteral("Notify");
    QDBusMessage reply = co_await call(method, arguments);
    if (!self) co_return;
    const QVariantList answer = reply.arguments();
    if (answer.isEmpty()) throw busError(QStringLiteral("Notify"), QStringLiteral("no id in the answer"));
    // Recorded only once the service has answered, because the id is its choice; a failed call
    // leaves the table as it was.
    _shown.insert(id, answer.first().toUInt());
}

QCoro::Task<void> FreedesktopNotifier::cancel(int id) {
    const auto it = _shown.constFind(id);
    if (it == _shown.constEnd()) co_return;
    const uint serviceId = it.value();
    // Forgotten before the call, so a tap or closed signal that arrives during the wait finds no
    // entry. The service id was copied first because removal invalidates the iterator.
    _shown.remove(id);
    QVariantList arguments;
    arguments << serviceId;
    const QString method = QStringLiteral("CloseNotification");
    co_await call(method, arguments);
}

void FreedesktopNotifier::onActionInvoked(uint serviceId, const QString& actionKey) {
    if (actionKey != kDefaultAction || !_onTap) return;
    for (auto it = _shown.constBegin(); it != _shown.constEnd(); ++it) {
        if (it.value() != serviceId) continue;
        // The id is copied and the loop left right after the handler, since the handler may show
        // or cancel notifications and so change the table being walked.
        const int id = it.key();
        _onTap(id);
        return;
    }
}

// Handles closings the app did not ask for, such as a dismissal by the user. An unknown service id
// is ignored, as happens after a cancel, which has already removed the entry.
void FreedesktopNotifier::onNotificationClosed(uint serviceId, uint) {
    for (auto it = _shown.begin(); it != _shown.end(); ++it) {
        if (it.value() != serviceId) continue;
        _shown.erase(it);
        return;
    }
}

}  // namespace halvex
