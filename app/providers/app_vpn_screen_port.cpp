// The VPN screen's port over the app-wide holders.

#include "core/geo/nearest_server.h"
#include "core/platform/preference_store.h"
#include "providers/account_providers.h"
#include "providers/screen_context_source.h"
#include "providers/router_providers.h"
#include "providers/server_list_providers.h"
#include "providers/settings_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "providers/vpn_providers.h"
#include "screens/vpn/vpn_screen_port.h"

namespace halvex {

namespace {

// Joins the app-wide holders into the single interface the VPN screen uses. Reads are answered
// directly from the holders, while connecting, disconnecting and the auto-connect switch go
// through the orchestrator. Change signals from six holders are merged into one `changed`, so a
// listener learns that something changed but not what, and has to read the values again.
class AppVpnScreenPort final : public VpnScreenPort {
public:
    // Reading the slots here creates whichever holders do not exist yet. The shared pointers then
    // keep them alive for as long as the port lives, even if the scope drops its own reference.
    explicit AppVpnScreenPort(AppScope& scope)
        : _scope(scope),
          _service(scope.readShared(vpnConnectionProvider)),
          _servers(scope.readShared(vpnServersProvider)),
          _filtered(scope.readShared(filteredServersProvider)),
          _settings(scope.readShared(settingsProvider)),
          _profile(scope.readShared(userProfileProvider)),
          _position(scope.readShared(userPositionProvider)),
          _notifier(scope.readShared(connectionOrchestratorProvider)),
          _status(scope.readShared(vpnStatusProvider)),
          _failure(scope.readShared(autoConnectFailureProvider)) {
        // Signals are connected straight to the port's signal with the port as receiver, so the
        // connections end with it. The server list, the position and the orchestrator are not
        // connected, because the port only calls them for a result or an action.
        QObject::connect(_service.get(), &VpnConnection::changed, this, &VpnScreenPort::changed);
        QObject::connect(_status.get(), &VpnStatus::statusChanged, this, &VpnScreenPort::changed);
        QObject::connect(_status.get(), &VpnStatus::detailsChanged, this, &VpnScreenPort::changed);
        QObject::connect(_failure.get(), &AutoConnectFailure::changed, this, &VpnScreenPort::changed);
        QObject::connect(_filtered.get(), &FilteredServers::changed, this, &VpnScreenPort::changed);
        QObject::connect(_settings.get(), &SettingsNotifier::stateChanged, this, &VpnScreenPort::changed);
        QObject::connect(_profile.get(), &UserProfileState::changed, this, &VpnScreenPort::changed);
    }

    VpnConnectionStatus status() const override { return _status->status(); }
    std::optional<VpnServer> connectedServer() const override { return _status->connectedServer(); }
    QList<VpnServer> filteredServers() const override { return _filtered->value(); }
    bool autoConnect() const override { return _settings->flag(settings::vpnAutoConnect); }
    // Without a profile there is no status to report, so the result is none rather than a default
    // status.
    std::optional<AccountStatus> accountStatus() const override {
        const auto& profile = _profile->value();
        return profile ? std::optional(profile->status) : std::nullopt;
    }
    std::exception_ptr autoConnectFailure() const override { return _failure->value(); }
    // Asks the connection itself, while status() asks the VpnStatus holder; callers have to choose
    // which of the two they mean.
    VpnConnectionStatus serviceStatus() const override { return _service->status(); }
    std::chrono::milliseconds connectionDuration() const override { return _service->connectionDuration(); }
    std::optional<VpnTraffic> traffic() const override { return _service->traffic(); }
    QString realIp() const override { return _status->realIp(); }
    QString vpnIp() const override { return _status->vpnIp(); }
    VpnProtocol protocol() const override { return _status->protocol(); }

    // The server is taken by value so that the coroutine owns it across the await. Options other
    // than `autoPicked` keep their defaults.
    QCoro::Task<void> connect(VpnServer server, bool autoPicked) override {
        ConnectionOrchestrator::ConnectOptions options;
        options.autoPicked = autoPicked;
        co_await _notifier->connect(std::move(server), options);
    }
    QCoro::Task<void> disconnect() override { co_await _notifier->disconnect(); }
    QCoro::Task<void> setAutoConnect(bool value) override { co_await _notifier->setAutoConnect(value); }
    QCoro::Task<std::optional<VpnServer>> chosenServer() override { co_return co_await _notifier->chosenServer(); }
    QCoro::Task<QList<VpnServer>> loadServers() override { co_return co_await _servers->servers(); }
    QCoro::Task<std::optional<GeoPosition>> resolvePosition() override { co_return co_await _position->resolve(); }
    // Does no lookup of its own: the caller passes in the list and the position, for example from
    // loadServers() and resolvePosition().
    std::optional<VpnServer> pickNearest(const QList<VpnServer>& servers,
                                         const std::optional<GeoPosition>& position) const override {
        return pickNearestServer(servers, position);
    }
    // The router is read at the time of the call, so building the port does not create it.
    void openHelp() override { _scope.read(routerProvider).push(QStringLiteral("/help")); }
    QCoro::Task<bool> launchOnStartup() override {
        // A local copy keeps the settings holder alive over the await, and nothing after it
        // touches the port's members.
        std::shared_ptr<SettingsNotifier> store = _settings;
        // The flag is read only once ready() has completed; autoConnect() above does not wait and
        // returns what is held at that moment.
        co_await store->ready();
        co_return store->flag(settings::launchOnStartup);
    }
    QCoro::Task<void> setLaunchOnStartup(bool on) override {
        return _settings->setFlag(settings::launchOnStartup, on);
    }

private:
    // Not owned: the scope has to outlive every call to openHelp().
    AppScope& _scope;
    std::shared_ptr<VpnConnection> _service;
    std::shared_ptr<VpnServerList> _servers;
    std::shared_ptr<FilteredServers> _filtered;
    std::shared_ptr<SettingsNotifier> _settings;
    std::shared_ptr<UserProfileState> _profile;
    std::shared_ptr<UserPositionNotifier> _position;
    std::shared_ptr<ConnectionOrchestrator> _notifier;
    std::shared_ptr<VpnStatus> _status;
    std::shared_ptr<AutoConnectFailure> _failure;
};

}  // namespace

// The slot is typed by the interface, so readers depend on VpnScreenPort alone and the class above
// stays private to this source.
const Slot<VpnScreenPort> vpnScreenPortProvider("vpnScreenPortProvider", [](AppScope& scope) {
    return makeHolder<AppVpnScreenPort>(scope);
});

}  // namespace halvex
