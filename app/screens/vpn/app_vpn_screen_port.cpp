// The VPN screen's port over the app-wide holders.

#include "core/geo/nearest_server.h"
#include "core/platform/preference_store.h"
#include "models/failures.h"
#include "providers/account_providers.h"
#include "providers/server_list_providers.h"
#include "providers/settings_providers.h"
#include "providers/vpn_providers.h"
#include "screens/vpn/vpn_screen_port.h"

namespace halvex {

namespace {

// Answers the screen's questions straight from the shared holders and keeps no copy of their
// state, so a getter called after a changed signal reads the current value.
class AppVpnScreenPort final : public VpnScreenPort {
public:
    explicit AppVpnScreenPort(AppScope& scope)
        : _scope(scope),
          _service(scope.readShared(vpnServiceProvider)),
          _servers(scope.readShared(vpnServersProvider)),
          _filtered(scope.readShared(filteredServersProvider)),
          _settings(scope.readShared(settingsProvider)),
          _profile(scope.readShared(userProfileProvider)),
          _position(scope.readShared(userPositionProvider)) {
        // QObject:: is spelled out because this class has a connect() of its own, which hides the
        // inherited name. With the port as receiver, the connections end when it is destroyed. The
        // server list and the position are not connected here: they are read through loadServers()
        // and resolvePosition(), which the caller awaits.
        QObject::connect(_service.get(), &OpenVpnService::changed, this, &VpnScreenPort::changed);
        QObject::connect(_filtered.get(), &FilteredServers::changed, this, &VpnScreenPort::changed);
        QObject::connect(_settings.get(), &SettingsNotifier::stateChanged, this, &VpnScreenPort::changed);
        QObject::connect(_profile.get(), &UserProfileState::changed, this, &VpnScreenPort::changed);
    }

    VpnConnectionStatus status() const override { return _service->status(); }
    // Empty in every state but connected, even when the service already or still names a server,
    // for instance while connecting.
    std::optional<VpnServer> connectedServer() const override {
        return _service->status() == VpnConnectionStatus::connected ? _service->server() : std::nullopt;
    }
    QList<VpnServer> filteredServers() const override { return _filtered->value(); }
    bool autoConnect() const override { return _settings->state().vpnAutoConnect; }
    // No profile gives an empty optional, which is different from a profile whose status is
    // AccountStatus::unknown.
    std::optional<AccountStatus> accountStatus() const override {
        const auto& profile = _profile->value();
        return profile ? std::optional(profile->status) : std::nullopt;
    }
    std::exception_ptr autoConnectFailure() const override { return nullptr; }
    VpnConnectionStatus serviceStatus() const override { return _service->status(); }
    std::chrono::milliseconds connectionDuration() const override { return _service->connectionDuration(); }
    std::optional<VpnTraffic> traffic() const override { return _service->traffic(); }
    QString realIp() const override { return _service->realIp(); }
    QString vpnIp() const override { return _service->vpnIp(); }
    VpnProtocol protocol() const override { return _service->protocol(); }

    // The co_return after the throw is never reached, but it makes the function a coroutine: the
    // error is stored in the task and comes out where the task is awaited, not at the call.
    QCoro::Task<void> connect(VpnServer, bool) override {
        throw StateError(QStringLiteral("The connection orchestrator is not available"));
        co_return;
    }
    QCoro::Task<void> disconnect() override { co_await _service->disconnect(); }
    QCoro::Task<void> setAutoConnect(bool value) override { co_await _settings->setVpnAutoConnect(value); }
    QCoro::Task<std::optional<VpnServer>> chosenServer() override { co_return std::nullopt; }
    // Waits for the whole list, while filteredServers() returns at once with what the filter holds
    // now, which may be empty.
    QCoro::Task<QList<VpnServer>> loadServers() override { co_return co_await _servers->servers(); }
    QCoro::Task<std::optional<GeoPosition>> resolvePosition() override { co_return co_await _position->resolve(); }
    std::optional<VpnServer> pickNearest(const QList<VpnServer>& servers,
                                         const std::optional<GeoPosition>& position) const override {
        return pickNearestServer(servers, position);
    }
    void openHelp() override {}
    PreferenceStore& preferences() override { return _scope.preferences(); }

private:
    // A plain reference, used again by preferences(): the scope must outlive the port. The holders
    // below are shared pointers, so they stay alive as long as the port does.
    AppScope& _scope;
    std::shared_ptr<OpenVpnService> _service;
    std::shared_ptr<VpnServerList> _servers;
    std::shared_ptr<FilteredServers> _filtered;
    std::shared_ptr<SettingsNotifier> _settings;
    std::shared_ptr<UserProfileState> _profile;
    std::shared_ptr<UserPositionNotifier> _position;
};

}  // namespace

// The class is local to this file, so other code gets the port through this slot and sees only
// VpnScreenPort.
const Slot<VpnScreenPort> vpnScreenPortProvider("vpnScreenPortProvider", [](AppScope& scope) {
    return makeHolder<AppVpnScreenPort>(scope);
});

}  // namespace halvex
