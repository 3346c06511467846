// The VPN screen's port over the app-wide holders.

#include "core/platform/preference_store.h"
#include "models/failures.h"
#include "providers/vpn_providers.h"
#include "screens/vpn/vpn_screen_port.h"

namespace halvex {

namespace {

class AppVpnScreenPort final : public VpnScreenPort {
public:
    explicit AppVpnScreenPort(AppScope& scope) : _scope(scope), _service(scope.readShared(vpnServiceProvider)) {
        QObject::connect(_service.get(), &OpenVpnService::changed, this, &VpnScreenPort::changed);
    }

    VpnConnectionStatus status() const override { return _service->status(); }
    std::optional<VpnServer> connectedServer() const override {
        return _service->status() == VpnConnectionStatus::connected ? _service->server() : std::nullopt;
    }
    QList<VpnServer> filteredServers() const override { return {}; }
    bool autoConnect() const override { return false; }
    std::optional<AccountStatus> accountStatus() const override { return std::nullopt; }
    std::exception_ptr autoConnectFailure() const override { return nullptr; }
    VpnConnectionStatus serviceStatus() const override { return _service->status(); }
    std::chrono::milliseconds connectionDuration() const override { return _service->connectionDuration(); }
    std::optional<VpnTraffic> traffic() const override { return _service->traffic(); }

    QCoro::Task<void> connect(VpnServer, bool) override {
        throw StateError(QStringLiteral("The connection orchestrator is not available"));
        co_return;
    }
    QCoro::Task<void> disconnect() override { co_await _service->disconnect(); }
    QCoro::Task<void> setAutoConnect(bool) override { co_return; }
    QCoro::Task<std::optional<VpnServer>> chosenServer() override { co_return std::nullopt; }
    QCoro::Task<QList<VpnServer>> loadServers() override { co_return QList<VpnServer>{}; }
    QCoro::Task<std::optional<GeoPosition>> resolvePosition() override { co_return std::nullopt; }
    std::optional<VpnServer> pickNearest(const QList<VpnServer>&, const std::optional<GeoPosition>&) const override {
        return std::nullopt;
    }
    void openHelp() override {}
    PreferenceStore& preferences() override { return _scope.preferences(); }

private:
    AppScope& _scope;
    std::shared_ptr<OpenVpnService> _service;
};

}  // namespace

const Slot<VpnScreenPort> vpnScreenPortProvider("vpnScreenPortProvider", [](AppScope& scope) {
    return makeHolder<AppVpnScreenPort>(scope);
});

}  // namespace halvex
