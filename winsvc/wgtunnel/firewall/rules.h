#pragma once
// The kill-switch rule set: which filters exist for a tunnel, in installation order.
//
// Not strict (do-not-restrict set): only the four service filters, which let this service's
// own process send and receive anything. Strict: additionally DNS only to the configured
// servers, loopback, the tunnel interface, DHCP, neighbour discovery and local networks, and
// a block of everything else at weight 0.

#include <cstdint>
#include <vector>

#include "sys/error.h"
#include "winsvc/wgtunnel/firewall/filters.h"

namespace halvex::fw {

struct FirewallRequest {
    std::uint64_t tunnelLuid = 0;
    bool doNotRestrict = false;
    std::vector<IpAddress> dnsServers;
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
    std::uint8_t blockAll = 0;
};

// The filters for `request`, in the order they are installed. Fails only when the DNS rules
// are needed and `weights.dnsAllow` is not above `weights.dnsBlock`.
Result<std::vector<Filter>> buildFilters(const FirewallRequest& request, const RuleWeights& weights = {});

}  // namespace halvex::fw
