#pragma once
// The kill-switch rule set: which filters exist for a tunnel, in installation order.
//
// The tunnel's set. Not strict (do-not-restrict set): only the four service filters, which let this service's
// own process send and receive anything. Strict: additionally DNS only to the configured
// servers, loopback, the tunnel interface, DHCP, neighbour discovery and local networks, and
// a block of everything else at weight 0.

#include <cstdint>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/firewall/filters.h"

namespace halvex::fw {

struct FirewallRequest {
    std::uint64_t tunnelLuid = 0;
    bool doNotRestrict = false;
    std::vector<IpAddress> dnsServers;
    // The lockdown's block stands in a sublayer below the tunnel's: the permits of the
    // tunnel's interface must be hard permits to pass it (filtering platform).
    bool underLockdown = false;
};

struct RuleWeights {
    std::uint8_t service = 15;
    std::uint8_t dnsAllow = 15;
    std::uint8_t dnsBlock = 14;
    std::uint8_t loopback = 13;
    std::uint8_t tunnelInterface = 12;
    std::uint8_t dhcp = 12;
    std::uint8_t ndp = 12;
    std::uint8_t localNetworks = 12;
    std::uint8_t api = 12;
    std::uint8_t blockAll = 0;
};

// The lockdown: a block that stands while no tunnel runs (and beneath one that does). It
// permits this service's own traffic (the tunnel's handshakes among it), loopback, DHCP,
// neighbour discovery, the local networks (but no DNS to them), the provider's API on its
// addresses and port, and everything on the tunnel's interface, named before it exists, so
// the tunnel's own rules decide there. No DNS leaves: the service resolves the API's host
// itself before the block stands and hands the addresses out.
struct LockdownRequest {
    std::vector<IpAddress> apiAddresses;
    std::uint16_t apiPort = 443;
    // Linux only; empty where the platform cannot match names (Windows, where the tunnel's
    // interface permits are made hard permits instead while lockdown is on).
    std::string tunnelInterfaceName;
};

// The filters for `request`, in the order they are installed. Fails only when the DNS rules
// are needed and `weights.dnsAllow` is not above `weights.dnsBlock`.
Result<std::vector<Filter>> buildFilters(const FirewallRequest& request, const RuleWeights& weights = {});

// The lockdown's filters, in the order they are installed; fails as buildFilters does.
Result<std::vector<Filter>> buildLockdownFilters(const LockdownRequest& request, const RuleWeights& weights = {});

}  // namespace halvex::fw
