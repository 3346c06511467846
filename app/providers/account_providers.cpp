/*
 * Builds the account holders and wires them to the rest of the scope. The API client and the
 * branding holder are read while AuthNotifier is being made, whereas the sign-out cleanup and the
 * two invalidations are callbacks that run against the scope later. The profile holder receives a
 * loader function, and the biometric holder a getter and setter over the settings. The `create`
 * functions at the end give QML the same holders that C++ reads.
 */
#include "providers/account_providers.h"

#include "providers/branding_providers.h"
#include "core/l10n/app_localizations.h"
#include "providers/api_providers.h"
#include "providers/server_list_providers.h"
#include "providers/settings_providers.h"
#include "providers/connection_orchestrator_providers.h"

namespace halvex {

const Slot<AuthNotifier> authNotifierProvider("authNotifierProvider", [](AppScope& scope) {
    AuthNotifier::Dependencies deps;
    deps.api = scope.readShared(apiServiceProvider);
    deps.branding = scope.readShared(brandingProvider);
    // Looked up when called, so making the AuthNotifier does not create the orchestrator. The
    // scope is captured by reference and must still exist when this runs.
    deps.clearVpnForSignOut = [&scope] { return scope.read(connectionOrchestratorProvider).clearForSignOut(); };
    deps.invalidateUserProfile = [&scope] { invalidateUserProfile(scope); };
    deps.invalidateVpnServers = [&scope] { invalidateVpnServers(scope); };
    return makeHolder<AuthNotifier>(std::move(deps));
});

namespace {

// The profile when signed in, else none (without a request).
QCoro::Task<std::optional<UserProfile>> profileIfSignedIn(std::weak_ptr<ApiService> api) {
    // The locked pointer lives in the coroutine frame and keeps the client alive until
    // getProfile() finishes.
    auto client = api.lock();
    if (!client || !client->isLoggedIn()) co_return std::nullopt;
    co_return co_await client->getProfile();
}

}  // namespace

const Slot<UserProfileState> userProfileProvider("userProfileProvider", [](AppScope& scope) {
    std::weak_ptr<ApiService> api = scope.readShared(apiServiceProvider);
    return makeHolder<UserProfileState>([api] { return profileIfSignedIn(api); });
});

const Slot<BiometricService> biometricServiceProvider("biometricServiceProvider", [](AppScope& scope) {
    std::shared_ptr<SettingsNotifier> settings = scope.readShared(settingsProvider);
    BiometricService::LockSetting lock{[settings] { return settings->flag(settings::biometricLock); },
                                       [settings](bool on) { fireAndForget(settings->setFlag(settings::biometricLock, on)); }};
    return makeHolder<BiometricService>(std::move(lock), createPlatformLocalAuthenticator,
                                        [] { return AppLocalizations::translate(QStringLiteral("authenticateToAccess")); });
});

void invalidateUserProfile(AppScope& scope) {
    // Peeking avoids creating a profile holder just to invalidate it.
    if (UserProfileState* profile = scope.peek(userProfileProvider)) profile->invalidate();
}

AuthNotifier* AuthNotifier::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(authNotifierProvider); }
UserProfileState* UserProfileState::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(userProfileProvider); }
BiometricService* BiometricService::create(QQmlEngine*, QJSEngine*) {
    return qmlSingletonFrom(biometricServiceProvider);
}

}  // namespace halvex
