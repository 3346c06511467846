/*
 * Four sources drive this code: the periodic timer, the window's signals, the tray's action and
 * the targets' status signal. The first three end in calls on the targets, started without waiting
 * for them, while the fourth only updates the tray. The mounted flag opens in start and closes in
 * dispose, and the entry points check it. The targets are held by reference and used again in
 * dispose, so they must outlive a started manager.
 */
#include "services/vpn_lifecycle_manager.h"

#include <QDebug>

#include "core/platform/async.h"
#include "core/platform/window_manager.h"
#include "services/system_tray_service.h"

namespace halvex {

VpnLifecycleManager::VpnLifecycleManager(LifecycleTargets& targets, SystemTrayService* tray, WindowManager* window,
                                         std::chrono::milliseconds refreshPeriod, QObject* parent)
    : QObject(parent), _targets(targets), _tray(tray), _window(window) {
    _timer.setInterval(refreshPeriod);
    connect(&_timer, &QTimer::timeout, this, [this] {
        fireAndForget(checkAccountStatus());
        fireAndForget(refreshBranding());
        fireAndForget(refreshServers());
    });
}

VpnLifecycleManager::~VpnLifecycleManager() { dispose(); }

void VpnLifecycleManager::start() {
    // A second start would double the signal connections and so the work done for each signal.
    if (_mounted) return;
    _mounted = true;
    watchForeground();
    // Deferred to the event loop, so the status listener and tray action below are in place before
    // the first sync can report anything. The flag is checked again because dispose may run in
    // between.
    QTimer::singleShot(0, this, [this] {
        if (!_mounted) return;
        fireAndForget(_targets.syncAndRecover());
        fireAndForget(refreshBranding());
        fireAndForget(checkAccountStatus());
    });
    _timer.start();

    // The signal reports only later changes, so the tray gets the current status first.
    if (_tray) _tray->updateStatus(_targets.status().value_or(VpnConnectionStatus::disconnected));
    connect(&_targets, &LifecycleTargets::statusChanged, this, [this](VpnConnectionStatus status) {
        if (_tray) _tray->updateStatus(status);
    });
    if (_tray) _tray->setToggleAction([self = QPointer(this)] {
        if (self) self->toggle();
    });
    _targets.setOpenWindowAction([window = _window] {
        if (!window) return;
        window->show();
        window->focus();
    });
}

void VpnLifecycleManager::dispose() {
    // The destructor calls this again after an explicit dispose; the flag makes that a no-op.
    if (!_mounted) return;
    _mounted = false;
    _timer.stop();
    disconnect(&_targets, nullptr, this, nullptr);
    if (_window) disconnect(_window, nullptr, this, nullptr);
    if (_tray) _tray->setToggleAction({});
    _targets.setOpenWindowAction({});
}

void VpnLifecycleManager::toggle() {
    if (!_mounted) return;
    const VpnConnectionStatus status = _targets.status().value_or(VpnConnectionStatus::disconnected);
    // Anything but disconnected leads to a disconnect, so a press while connecting does not start
    // a second attempt. No status counts as disconnected and connects.
    fireAndForget(status == VpnConnectionStatus::disconnected ? _targets.quickConnect() : _targets.disconnect());
}

void VpnLifecycleManager::resumed() {
    if (!_mounted) return;
    fireAndForget(_targets.syncAndRecover());
    _targets.clearFailedLogo();
    fireAndForget(refreshBranding());
    fireAndForget(checkAccountStatus());
    fireAndForget(refreshServers());
}

void VpnLifecycleManager::watchForeground() {
    if (!_window) return;
    // Activation counts as a return only after an absence: inactive then active resumes once, and
    // a repeated active does nothing. Becoming visible alone does not resume; it waits for
    // activation.
    connect(_window, &WindowManager::activeChanged, this, [this](bool active) {
        if (!active) {
            _away = true;
        } else if (_away) {
            _away = false;
            resumed();
        }
    });
    connect(_window, &WindowManager::visibleChanged, this, [this](bool visible) {
        if (!visible) _away = true;
    });
}

QCoro::Task<void> VpnLifecycleManager::checkAccountStatus() {
    QPointer<VpnLifecycleManager> self = this;
    try {
        if (!_targets.signedIn()) co_return;
        UserProfile profile = co_await _targets.fetchProfile();
        // The manager may be gone after the wait, so the pointer is tested before the member is
        // read.
        if (!self || !self->_mounted) co_return;
        // Screens reload only when they hold no status or a different one, so an unchanged account
        // causes no reload on each tick.
        const std::optional<AccountStatus> held = _targets.heldAccountStatus();
        if (!held || *held != profile.status) _targets.invalidateProfile();
        // Made outside the co_await: GCC 12 destroys an argument copied inside it twice.
        QCoro::Task<void> enforce = _targets.enforceAccountStatus(profile);
        co_await std::move(enforce);
    } catch (...) {
        qInfo().noquote() << "[VPN] account status check failed: " + describeCurrentException();
    }
}

QCoro::Task<void> VpnLifecycleManager::refreshBranding() {
    if (_mounted) co_await _targets.refreshBranding();
}

QCoro::Task<void> VpnLifecycleManager::refreshServers() {
    if (_mounted) co_await _targets.refreshServers();
}

}  // namespace halvex
