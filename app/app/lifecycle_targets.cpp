/*
 * Answers the app's lifecycle requests from the providers of one AppScope. Queries such as the
 * tunnel status and the sign-in state are read from the scope's services at the moment of the
 * call, so nothing here can grow stale, and VPN status events are passed on as statusChanged.
 * Profile, branding and server refreshes go to their holders. The scope is kept by reference and
 * must outlive this object.
 */
#include "app/lifecycle_targets.h"

#include "core/branding/branding_providers.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/server_list_providers.h"
#include "providers/vpn_providers.h"

namespace halvex {

// Until the connection orchestrator and the notifications are part of the app, what they
// would do here is simply absent: the operation does nothing.

AppLifecycleTargets::AppLifecycleTargets(AppScope& scope, QObject* parent) : LifecycleTargets(parent), _scope(scope) {
    connect(&scope.read(vpnServiceProvider), &OpenVpnService::statusEvent, this,
            &LifecycleTargets::statusChanged);
}

QCoro::Task<void> AppLifecycleTargets::syncAndRecover() { co_return; }

QCoro::Task<void> AppLifecycleTargets::quickConnect() { co_return; }

QCoro::Task<void> AppLifecycleTargets::disconnect() { co_return; }

std::optional<VpnConnectionStatus> AppLifecycleTargets::status() const {
    return _scope.read(vpnServiceProvider).status();
}

bool AppLifecycleTargets::signedIn() const { return _scope.read(apiServiceProvider).isLoggedIn(); }

QCoro::Task<UserProfile> AppLifecycleTargets::fetchProfile() { return _scope.read(apiServiceProvider).getProfile(); }

// A null pointer from peek and a holder without a finished profile both give nullopt. While a
// reload runs, value() is still the previous profile, so its status is the one returned.
std::optional<AccountStatus> AppLifecycleTargets::heldAccountStatus() const {
    const UserProfileState* held = _scope.peek(userProfileProvider);
    if (!held || !held->value()) return std::nullopt;
    return held->value()->status;
}

void AppLifecycleTargets::invalidateProfile() { invalidateUserProfile(_scope); }

QCoro::Task<void> AppLifecycleTargets::enforceAccountStatus(UserProfile) { co_return; }

QCoro::Task<void> AppLifecycleTargets::refreshBranding() {
    return _scope.read(authNotifierProvider).refreshBranding(true);
}

void AppLifecycleTargets::clearFailedLogo() { _scope.read(brandLogoFailedProvider).clear(); }

// Signed out, the task ends before vpnServersProvider is read.
QCoro::Task<void> AppLifecycleTargets::refreshServers() {
    if (!signedIn()) co_return;
    co_await _scope.read(vpnServersProvider).refreshFromProvider();
}

void AppLifecycleTargets::setOpenWindowAction(std::function<void()>) {}

}  // namespace halvex
