/*
 * Assembles the connection orchestrator from the other areas' holders, and defines the slots for
 * the connection status and the auto-connect failure. Some dependencies are fixed when the
 * orchestrator is made; others are functions that go back to the scope on each call. The
 * orchestrator therefore works through these dependencies and needs no knowledge of slots.
 */
#include "providers/connection_orchestrator_providers.h"

#include "core/geo/nearest_server.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/server_list_providers.h"
#include "providers/settings_providers.h"
#include "providers/vpn_providers.h"
#include "services/notifications/vpn_notification_service.h"
#include "widgets/haptics.h"


namespace halvex {

namespace {

// The online server nearest to where the device is.
QCoro::Task<std::optional<VpnServer>> nearestServer(AppScope& scope, QList<VpnServer> servers) {
    // The list was taken by value, so it survives in the coroutine frame while the position is
    // being resolved. The position may be none and is passed on as it is.
    const std::optional<GeoPosition> position = co_await scope.read(userPositionProvider).resolve();
    co_return pickNearestServer(servers, position);
}

AppHaptic hapticFor(ConnectionOrchestrator::Feedback feedback) {
    switch (feedback) {
    case ConnectionOrchestrator::Feedback::connected: return AppHaptic::connected;
    case ConnectionOrchestrator::Feedback::disconnected: return AppHaptic::disconnected;
    case ConnectionOrchestrator::Feedback::failed: return AppHaptic::failed;
    }
    // Reached only for a value outside the enumeration; leaving out a `default` lets the compiler
    // warn when a new Feedback value has no case.
    return AppHaptic::failed;
}

}  // namespace

const Slot<AutoConnectFailure> autoConnectFailureProvider("autoConnectFailureProvider", [](AppScope&) {
    return makeHolder<AutoConnectFailure>();
});

const Slot<ConnectionOrchestrator> connectionOrchestratorProvider("connectionOrchestratorProvider", [](AppScope& scope) {
    ConnectionOrchestrator::Dependencies deps;
    // These four are read at once, so they are created before the orchestrator and, in a scope
    // teardown, dropped after it.
    deps.api = scope.readShared(apiServiceProvider);
    deps.vpn = scope.readShared(vpnConnectionProvider);
    deps.autoConnectFailure = scope.readShared(autoConnectFailureProvider);
    deps.systemControl = scope.readShared(vpnSystemControlProvider);
    // Plain pointers to plug-ins the scope keeps alive; they give the orchestrator no ownership.
    deps.preferences = &scope.preferences();
    deps.clock = &scope.clock();
    deps.packageInfo = &scope.packageInfo();
    deps.notifications = &VpnNotificationService::instance();
    // The other areas' holders are read when needed: a slot invalidated meanwhile (the
    // server list at sign-in and sign-out) gives its new holder.
    AppScope* s = &scope;
    deps.servers = [s] { return s->read(vpnServersProvider).servers(); };
    deps.nearestServer = [s](QList<VpnServer> list) { return nearestServer(*s, std::move(list)); };
    deps.refreshServerList = [s] { return s->read(vpnServersProvider).refreshFromProvider(); };
    // Drops only a profile that is already held; it never creates the holder.
    deps.invalidateProfile = [s] { invalidateUserProfile(*s); };
    deps.settingsReady = [s] { return s->read(settingsProvider).ready(); };
    deps.autoConnectSetting = [s] { return s->read(settingsProvider).flag(settings::vpnAutoConnect); };
    deps.setAutoConnectSetting = [s](bool on) { return s->read(settingsProvider).setFlag(settings::vpnAutoConnect, on); };
    deps.resetSettingsForSignOut = [s] { return s->read(settingsProvider).resetForSignOut(); };
    deps.feedback = [](ConnectionOrchestrator::Feedback feedback) { Haptics::instance().fire(hapticFor(feedback)); };
    return makeHolder<ConnectionOrchestrator>(std::move(deps));
});

// Reads the same VpnConnection slot as the orchestrator, so the status shown follows the
// connection that the orchestrator drives.
const Slot<VpnStatus> vpnStatusProvider("vpnStatusProvider", [](AppScope& scope) {
    return makeHolder<VpnStatus>(scope.readShared(vpnConnectionProvider));
});

// QML gets the scope's own holder here, or null with a warning when no scope has been set.
AutoConnectFailure* AutoConnectFailure::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(autoConnectFailureProvider); }
ConnectionOrchestrator* ConnectionOrchestrator::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(connectionOrchestratorProvider); }
VpnStatus* VpnStatus::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(vpnStatusProvider); }

}  // namespace halvex
