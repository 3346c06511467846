/*
 * Turns the lifecycle manager's requests into calls on the objects held by the app scope. Tunnel
 * actions go to the orchestrator, profile and sign-in questions to the API service. The
 * asynchronous methods hand back the callee's task as it is, so a failure reaches whoever awaits
 * it. In the other direction, the status holder's signal is passed on with its value.
 */
#include "frame/lifecycle_targets.h"

#include "providers/branding_providers.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "services/notifications/vpn_notification_service.h"

namespace halvex {

// The connection goes through the orchestrator and its status holder, the one view of
// the tunnel the screens share; holders are read at each call, so one the scope made
// anew is the one used.

AppLifecycleTargets::AppLifecycleTargets(AppScope& scope, QObject* parent) : LifecycleTargets(parent), _scope(scope) {
    VpnStatus& holder = scope.read(vpnStatusProvider);
    // The holder's signal carries no value, so the status is read from it at that moment. The
    // connection ends when either object is destroyed.
    connect(&holder, &VpnStatus::statusChanged, this, [this, &holder] { emit statusChanged(holder.status()); });
}

QCoro::Task<void> AppLifecycleTargets::syncAndRecover() { return _scope.read(connectionOrchestratorProvider).syncAndRecover(); }

QCoro::Task<void> AppLifecycleTargets::quickConnect() { return _scope.read(connectionOrchestratorProvider).quickConnect(); }

QCoro::Task<void> AppLifecycleTargets::disconnect() { return _scope.read(connectionOrchestratorProvider).disconnect(true); }

std::optional<VpnConnectionStatus> AppLifecycleTargets::status() const {
    return _scope.read(vpnStatusProvider).status();
}

bool AppLifecycleTargets::signedIn() const { return _scope.read(apiServiceProvider).isLoggedIn(); }

QCoro::Task<UserProfile> AppLifecycleTargets::fetchProfile() { return _scope.read(apiServiceProvider).getProfile(); }

std::optional<AccountStatus> AppLifecycleTargets::heldAccountStatus() const {
    // Looks only at what is held: without a profile state, or with one that has no value, the
    // result is empty and no fetch is started.
    const UserProfileState* held = _scope.peek(userProfileProvider);
    if (!held || !held->value()) return std::nullopt;
    return held->value()->status;
}

void AppLifecycleTargets::invalidateProfile() { invalidateUserProfile(_scope); }

QCoro::Task<void> AppLifecycleTargets::enforceAccountStatus(UserProfile profile) {
    return _scope.read(connectionOrchestratorProvider).enforceAccountStatus(std::move(profile));
}

QCoro::Task<void> AppLifecycleTargets::refreshBranding() {
    return _scope.read(authNotifierProvider).refreshBranding(true);
}

void AppLifecycleTargets::clearFailedLogo() { _scope.read(brandLogoFailedProvider).clear(); }

QCoro::Task<void> AppLifecycleTargets::refreshServers() { return _scope.read(connectionOrchestratorProvider).refreshServers(); }

void AppLifecycleTargets::setOpenWindowAction(std::function<void()> action) {
    // The action goes to the process-wide service; this object keeps no copy.
    VpnNotificationService::instance().setOpenWindowAction(std::move(action));
}

}  // namespace halvex
