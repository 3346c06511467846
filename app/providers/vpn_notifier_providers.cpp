/*
 * Creates the objects QML uses to control and show the tunnel. The notifier and the status are
 * built over the same VPN service slot, so both follow one tunnel, and the notifier shares its
 * failure holder with whoever reads that slot. QML gets them through one helper that looks up the
 * current scope.
 */
#include "providers/vpn_notifier_providers.h"

#include "providers/api_providers.h"
#include "providers/vpn_providers.h"
#include "services/notifications/vpn_notification_service.h"

#include <QQmlEngine>

namespace halvex {

namespace {

// The running app's holder of a slot, handed to QML; C++ keeps ownership.
template <typename T>
T* forQml(const Slot<T>& slot) {
    AppScope* scope = AppScope::current();
    if (!scope) {
        qWarning("%s used in QML before the app scope exists", slot.name());
        return nullptr;
    }
    T* holder = &scope->read(slot);
    // QML would otherwise take ownership of a singleton returned from create() and delete it with
    // the engine, while the scope still holds it.
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
    return holder;
}

}  // namespace

const Slot<AutoConnectFailure> autoConnectFailureProvider("autoConnectFailureProvider", [](AppScope&) {
    return makeHolder<AutoConnectFailure>();
});

const Slot<VpnNotifier> vpnNotifierProvider("vpnNotifierProvider", [](AppScope& scope) {
    VpnNotifier::Dependencies deps;
    deps.api = scope.readShared(apiServiceProvider);
    deps.vpn = scope.readShared(vpnServiceProvider);
    deps.autoConnectFailure = scope.readShared(autoConnectFailureProvider);
    deps.systemControl = scope.readShared(vpnSystemControlProvider);
    // From here to `notifications` the pointers are not owning, so the scope must outlive the
    // notifier.
    deps.preferences = &scope.preferences();
    deps.clock = &scope.clock();
    deps.packageInfo = &scope.packageInfo();
    deps.notifications = &VpnNotificationService::instance();
    return makeHolder<VpnNotifier>(std::move(deps));
});

const Slot<VpnStatus> vpnStatusProvider("vpnStatusProvider", [](AppScope& scope) {
    return makeHolder<VpnStatus>(scope.readShared(vpnServiceProvider));
});

AutoConnectFailure* AutoConnectFailure::create(QQmlEngine*, QJSEngine*) { return forQml(autoConnectFailureProvider); }
VpnNotifier* VpnNotifier::create(QQmlEngine*, QJSEngine*) { return forQml(vpnNotifierProvider); }
VpnStatus* VpnStatus::create(QQmlEngine*, QJSEngine*) { return forQml(vpnStatusProvider); }

}  // namespace halvex
