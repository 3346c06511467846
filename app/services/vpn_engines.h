#pragma once
// The engines the VPN connection drives, behind small interfaces.
//
// - WireGuardEngine: the WireGuard tunnel; on this platform the desktop host runs it
//   for the app (MethodChannelWireGuardEngine over the host's wireguard channel,
//   channel/channel_contract.h).
// - VpnSystemControl: operating-system VPN integration; nothing to integrate with here.

#include "core/platform/method_channel.h"
#include "models/vpn_models.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class Clock;

// Contract: operations fail with the channel's exceptions (PlatformException carrying
// the host's code, MissingPluginException without a host bridge), except
// `isSupported`, which never fails.
class WireGuardEngine {
public:
    virtual ~WireGuardEngine() = default;

    // Whether the host can run WireGuard tunnels. Once true it stays true without
    // asking again; a "no" is asked again next time.
    virtual QCoro::Task<bool> isSupported() = 0;
    // Why the last support query said no: the host's reason, "engine", "no_engine" or
    // "error"; none after a "yes".
    virtual std::optional<QString> unsupportedReason() const = 0;
    // The device's WireGuard public key; StateError("No WireGuard key") when the host
    // gives none.
    virtual QCoro::Task<QString> publicKey() = 0;
    // Completes once the host has started the tunnel service.
    virtual QCoro::Task<void> connect(WgTunnelConfig config, QString name, QString serverId) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Removes the tunnel and its configuration for good (sign-out).
    virtual QCoro::Task<void> forget() = 0;
    // One reading of the running tunnel; none when the host's answer is not a map.
    virtual QCoro::Task<std::optional<WgStats>> stats() = 0;
};

class MethodChannelWireGuardEngine final : public WireGuardEngine {
public:
    // `label` gives the tunnel's label at each connect (the brand's VPN label).
    MethodChannelWireGuardEngine(ChannelRegistry* channels, std::function<QString()> label);

    QCoro::Task<bool> isSupported() override;
    std::optional<QString> unsupportedReason() const override { return _support->unsupportedReason; }
    QCoro::Task<QString> publicKey() override;
    QCoro::Task<void> connect(WgTunnelConfig config, QString name, QString serverId) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> forget() override;
    QCoro::Task<std::optional<WgStats>> stats() override;

    // The host's "stats" answer as a reading.
    static std::optional<WgStats> statsFromAnswer(const QVariant& answer);
    // The connect call's argument map: the tunnel fields, its name, server and label.
    static QVariantMap connectArguments(const WgTunnelConfig& config, const QString& name, const QString& serverId,
                                        const QString& label);

private:
    MethodChannel _channel;
    std::function<QString()> _label;
    // Shared with a running support query, which may outlive the engine.
    struct Support {
        bool supported = false;
        std::optional<QString> unsupportedReason;
    };
    std::shared_ptr<Support> _support = std::make_shared<Support>();
};

// What the operating system says about VPNs on the device; nothing reads it here.
struct VpnSystemState {
    bool alwaysOn = false;
    bool lockdown = false;
    bool otherVpnActive = false;

    bool operator==(const VpnSystemState&) const = default;
};

class VpnSystemControl {
public:
    virtual ~VpnSystemControl() = default;
    virtual QCoro::Task<VpnSystemState> readState() = 0;
};

class NoSystemVpnControl final : public VpnSystemControl {
public:
    QCoro::Task<VpnSystemState> readState() override { co_return VpnSystemState{}; }
};

}  // namespace halvex
