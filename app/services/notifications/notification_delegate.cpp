/*
 * Turns connection events into desktop notifications with fixed ids, and taps on them into app
 * actions. The show methods go through ensureInitialized, which lets one initialisation run at a
 * time, and then hand title and text to the plug-in. showConnected also removes outdated
 * notifications first and uses the remembered server name to notice that it has been overtaken
 * during a wait. Coroutines here can outlive the delegate, so they keep their own reference to the
 * plug-in and test a QPointer before they use members again.
 */
#include "services/notifications/notification_delegate.h"

#include "core/l10n/app_localizations.h"

#include "core/branding/branding_service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace halvex {

const QUuid MobileNotificationDelegate::kNotificationGuid{QStringLiteral("{6f1c2a7e-3b9d-4e51-a0c8-5d2f9e7b4a16}")};

MobileNotificationDelegate::MobileNotificationDelegate(Dependencies deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)) {}

MobileNotificationDelegate::~MobileNotificationDelegate() = default;

std::shared_ptr<MobileNotificationDelegate> MobileNotificationDelegate::createForPlatform(
    const NotificationTapActions& actions) {
    Dependencies deps;
    deps.plugin = createDesktopNotifier();
    deps.tapActions = &actions;
    // Asked again for each title, so a brand change shows in the next notification; the plug-in's
    // app name is read only when initialisation runs.
    deps.brandName = [] { return BrandingService::instance().current().brandName(); };
    deps.iconPath = &MobileNotificationDelegate::installedIconPath;
    return std::make_shared<MobileNotificationDelegate>(std::move(deps));
}

std::optional<QString> MobileNotificationDelegate::installedIconPath() {
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("data/assets/images/app_icon.png"));
    if (!QFileInfo::exists(path)) return std::nullopt;
    return QDir::toNativeSeparators(path);
}

QCoro::Task<void> MobileNotificationDelegate::init() { co_await ensureInitialized(); }

QCoro::Task<bool> MobileNotificationDelegate::ensureInitialized() {
    QPointer<MobileNotificationDelegate> self(this);
    if (_initialized) co_return true;
    // The local copy keeps the gate alive while this call waits, because the call that started the
    // initialisation resets the member. Waiters share that attempt's result and do not retry by
    // themselves.
    if (auto running = _initRunning) {
        co_await qCoro(running.get(), &detail::Gate::opened);
        co_return self && _initialized;
    }
    auto gate = std::make_shared<detail::Gate>();
    _initRunning = gate;
    try {
        co_await initPlugin();
        if (self) _initialized = true;
    } catch (...) {
        qDebug().noquote() << "[Notifications] init failed:" << describeCurrentException();
    }
    // Cleared before the gate opens, so that a waiter which calls in again after a failure starts
    // a new attempt and does not wait on a gate that has already opened.
    if (self) _initRunning.reset();
    gate->open();
    // The order of the test matters: _initialized may be read only while the delegate still
    // exists.
    co_return self && _initialized;
}

QCoro::Task<void> MobileNotificationDelegate::initPlugin() {
    NotificationIdentity identity;
    identity.appName = _deps.brandName();
    identity.appUserModelId = kAppUserModelId;
    identity.guid = kNotificationGuid;
    identity.iconPath = _deps.iconPath ? _deps.iconPath() : std::nullopt;
    // The tap handler stays with the plug-in, which may outlive the delegate, so it holds a weak
    // pointer and a late tap does nothing.
    QPointer<MobileNotificationDelegate> self(this);
    auto plugin = _deps.plugin;
    // Kept out of the co_await expression: g++ 12 may destroy such temporaries twice.
    DesktopNotifier::TapHandler onTap = [self](int id) {
        if (self) self->handleTap(id);
    };
    co_await plugin->initialize(std::move(identity), std::move(onTap));
}

QCoro::Task<void> MobileNotificationDelegate::showConnected(QString name, QString) {
    if (name == _lastConnectedName) co_return;
    QPointer<MobileNotificationDelegate> self(this);
    // Set before the first wait, so a repeated call for the same server returns at once while this
    // one is still running.
    _lastConnectedName = name;
    if (!co_await ensureInitialized() || !self) co_return;
    co_await cancelQuietly(kDisconnectedId);
    // A dismiss or another server's notification may come in at every wait; a dismiss
    // comes before a new drop notification, which must stay.
    if (!self || _lastConnectedName != name) co_return;
    // "No longer secure, tap to reconnect" is wrong once a tunnel is up again, and a tap on
    // it would tear that tunnel down for a new connect.
    co_await cancelQuietly(kDroppedId);
    // Checked again because the second cancel is another wait. If "Oslo" replaced "Berlin 1"
    // meanwhile, the Berlin call stops here and leaves the notification to the Oslo call.
    if (!self || _lastConnectedName != name) co_return;
    const QString title = _deps.brandName();
    const QString body = AppLocalizations::translate(QStringLiteral("connectedTo")).replace(QStringLiteral("{server}"), name);
    co_await showQuietly(kConnectedId, title, body);
}

QCoro::Task<void> MobileNotificationDelegate::showDisconnected() {
    const QString title = _deps.brandName();
    const QString body = AppLocalizations::translate(QStringLiteral("notifDisconnected"));
    co_await showQuietly(kDisconnectedId, title, body);
}

QCoro::Task<void> MobileNotificationDelegate::showVpnDisconnected() {
    const QString title = AppLocalizations::translate(QStringLiteral("vpnDroppedTitle"));
    const QString body = AppLocalizations::translate(QStringLiteral("vpnDroppedBody"));
    co_await showQuietly(kDroppedId, title, body);
}

QCoro::Task<void> MobileNotificationDelegate::showAlert(QString title, QString text) {
    if (text.isEmpty()) co_return;
    co_await showQuietly(kAlertId, title, text);
}

QCoro::Task<void> MobileNotificationDelegate::dismiss() {
    // Forgotten before the cancel, so a showConnected waiting in one of its own cancels finds the
    // name gone and stops.
    _lastConnectedName.reset();
    // Without a finished initialisation there is nothing to remove, and a dismiss should not start
    // one.
    if (_initialized) co_await cancelQuietly(kConnectedId);
}

void MobileNotificationDelegate::handleTap(int id) {
    if (!_deps.tapActions) return;
    if (_deps.tapActions->openWindow) _deps.tapActions->openWindow();
    // Runs after the window action: a tap on 2004 opens the window and then reconnects, while a
    // tap on 1001 only opens the window.
    if (id == kDroppedId && _deps.tapActions->reconnect) _deps.tapActions->reconnect();
}

QCoro::Task<void> MobileNotificationDelegate::showQuietly(int id, QString title, QString body) {
    QPointer<MobileNotificationDelegate> self(this);
    if (!co_await ensureInitialized() || !self) co_return;
    auto plugin = _deps.plugin;  // kept alive while its call runs
    try {
        co_await plugin->show(id, title, body);
    } catch (...) {
        qDebug().noquote() << "[Notifications] show failed:" << describeCurrentException();
    }
}

// Does not initialise the plug-in, so callers make sure of that first. No member is used after the
// wait, hence no QPointer.
QCoro::Task<void> MobileNotificationDelegate::cancelQuietly(int id) {
    auto plugin = _deps.plugin;
    try {
        co_await plugin->cancel(id);
    } catch (...) {
        qDebug().noquote() << "[Notifications] cancel failed:" << describeCurrentException();
    }
}

}  // namespace halvex
