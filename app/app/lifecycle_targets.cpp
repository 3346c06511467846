#include "app/lifecycle_targets.h"

#include <QPointer>

#include "core/branding/branding_providers.h"
#include "providers/api_providers.h"
#include "providers/vpn_providers.h"

namespace halvex {

// Until the connection orchestrator, the account holders and the notifications are part
// of the app, what they would do here is simply absent: the operation does nothing.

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

std::optional<AccountStatus> AppLifecycleTargets::heldAccountStatus() const { return std::nullopt; }

void AppLifecycleTargets::invalidateProfile() {}

QCoro::Task<void> AppLifecycleTargets::enforceAccountStatus(UserProfile) { co_return; }

QCoro::Task<void> AppLifecycleTargets::refreshBranding() {
    ApiService& api = _scope.read(apiServiceProvider);
    const std::optional<QString> token = api.accessToken();
    if (!token || token->isEmpty()) co_return;
    QPointer<ApiService> client = &api;
    // A named value: GCC 12 destroys a temporary made inside a co_await twice.
    BrandingService::TokenRefresher refreshToken = [client]() -> QCoro::Task<std::optional<QString>> {
        if (!client) co_return std::nullopt;
        co_return co_await client->refreshedAccessToken();
    };
    co_await _scope.read(brandingProvider).refresh(*token, true, std::move(refreshToken));
}

void AppLifecycleTargets::clearFailedLogo() { _scope.read(brandLogoFailedProvider).clear(); }

QCoro::Task<void> AppLifecycleTargets::refreshServers() { co_return; }

void AppLifecycleTargets::setOpenWindowAction(std::function<void()>) {}

}  // namespace halvex
