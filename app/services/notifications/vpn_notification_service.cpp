/*
 * Passes connection notifications to whichever delegate is set, and drops them while there is
 * none. The show calls also need the switch to be on, while init and dismiss look only at the
 * delegate, so a notification that is still up can be removed after the switch goes off.
 */
#include "services/notifications/vpn_notification_service.h"

namespace halvex {

VpnNotificationService& VpnNotificationService::instance() {
    static VpnNotificationService service;
    return service;
}

void VpnNotificationService::installPlatformDelegate() {
    setDelegate(MobileNotificationDelegate::createForPlatform(_tapActions));
}

// Each call holds the delegate until it is done, so a delegate replaced meanwhile stays
// alive for the call that uses it.

QCoro::Task<void> VpnNotificationService::init() {
    if (auto d = _delegate) co_await d->init();
}

QCoro::Task<void> VpnNotificationService::setEnabled(bool on) {
    _enabled = on;
    // The switch is already off when this suspends, so a show call that starts while the dismissal
    // is running is dropped.
    if (!on) co_await dismiss();
}

QCoro::Task<void> VpnNotificationService::showConnected(QString name, QString detail) {
    if (auto d = _delegate; d && _enabled) co_await d->showConnected(name, detail);
}

QCoro::Task<void> VpnNotificationService::showDisconnected() {
    if (auto d = _delegate; d && _enabled) co_await d->showDisconnected();
}

QCoro::Task<void> VpnNotificationService::showVpnDisconnected() {
    if (auto d = _delegate; d && _enabled) co_await d->showVpnDisconnected();
}

QCoro::Task<void> VpnNotificationService::showAlert(QString title, QString text) {
    if (auto d = _delegate; d && _enabled) co_await d->showAlert(title, text);
}

QCoro::Task<void> VpnNotificationService::dismiss() {
    if (auto d = _delegate) co_await d->dismiss();
}

}  // namespace halvex
