#pragma once
// The host's side of the wireguard channel, without Qt: which service request each method
// sends, and how an exchange's outcome becomes the call's answer. The channel's names,
// keys and tunnel fields are those of channel/channel_contract.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel/channel_contract.h"
#include "host/bridge/service_bridge.h"

namespace halvex::host {

// Diagnostics answers the service's part of a problem report (text, secrets removed by
// the service); it never starts or installs the service. Lockdown switches "Block
// connections without VPN" (with "enabled") or only asks; it answers the service's state.
enum class WireGuardMethod { IsSupported, PublicKey, Connect, Disconnect, Forget, Stats, Diagnostics, Lockdown };

// The method for an exact (case-sensitive) name; nullopt for names the channel lacks.
std::optional<WireGuardMethod> ParseWireGuardMethod(std::string_view name);

// Methods that may start or install the service when its pipe is missing.
bool MayInstallService(WireGuardMethod method);

// Tunnel fields of a connect call; members hold the defaults used for missing keys.
using ConnectArgs = channel::TunnelFields<std::string, std::vector<std::string>, std::int64_t>;

// Fields of a lockdown call: without `enabled` it only asks.
struct LockdownArgs {
    std::optional<bool> enabled;
    std::string apiHost;
    std::int64_t apiPort = 0;  // 0: the service's default, 443
};

// The service's lockdown state as the call answers it.
struct LockdownState {
    bool enabled = false;
    std::string apiHost;
    std::string apiAddresses;  // separated by spaces
    bool operator==(const LockdownState&) const = default;
};

// One request line (without its line feed) in the service's fixed key order.
std::string ConnectLine(const ConnectArgs& args);
std::string LockdownLine(const LockdownArgs& args);
std::string RequestLine(WireGuardMethod method, const ConnectArgs& connectArgs = {},
                        const LockdownArgs& lockdownArgs = {});

// A stats answer: whether the tunnel is up and its counters.
struct TunnelStats {
    bool up = false;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t handshakeMs = 0;
    bool operator==(const TunnelStats&) const = default;
};

using ChannelValue = std::variant<std::monostate, bool, std::int64_t, std::string, TunnelStats, LockdownState>;

// What the UI thread answers: a value, or an error code with its English message.
struct ChannelAnswer {
    bool isError = false;
    ChannelValue value;
    std::string code;
    std::string message;

    static ChannelAnswer success(ChannelValue v) { return {false, std::move(v), {}, {}}; }
    static ChannelAnswer failure(std::string code, std::string message) {
        return {true, {}, std::move(code), std::move(message)};
    }
};

inline constexpr std::string_view kUnreachableMessage =
    "The VPN service on this computer could not be reached.";
inline constexpr std::string_view kUnexpectedAnswerMessage = "Unexpected answer from the VPN service.";
inline constexpr std::string_view kCouldNotConnectMessage = "The VPN could not connect.";

// The call's answer for an exchange outcome. A failed call's code is the service's
// failure code ("not_allowed", "tunnel_start"…), "vpn_service", "vpn_service_declined"
// or "vpn_service_blocked" when the service could not be reached, started or installed,
// and channel::wireguard::code::kWireGuard otherwise. isSupported never fails: it answers true or
// a text naming why not ("service", "service_declined", "service_blocked").
ChannelAnswer AnswerFor(WireGuardMethod method, const ExchangeResult& outcome);

}  // namespace halvex::host
