#pragma once
// The IP side of the tunnel's interface, one address family at a time: routes to the
// peers' allowed prefixes, the configured addresses, interface settings (MTU, metric,
// router discovery off) and DNS; and the choice of kill-switch strictness.

#include <chrono>
#include <functional>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"
#include "service/wgtunnel/conf/config.h"
#include "service/wgtunnel/firewall/firewall.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/system/network.h"

namespace halvex::tunnel {

struct InterfaceSetup {
    NetworkConfig& network;
    DnsConfig& dns;
    LogLine log;
    // While the system is still booting the interface may not be there yet: a "not found"
    // is retried, `bootAttempts` times at most, `retryPause` apart.
    bool startedAtBoot = false;
    std::function<std::chrono::milliseconds()> sinceBoot;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds retryPause{1000};
    int bootAttempts = 15;
};

// Sets routes, addresses, interface settings and DNS of `family` on the interface `luid`.
// A family the configuration does not use gets no routes, no addresses and no MTU, but
// still its DNS settings.
Status configureInterface(net::Family family, const Config& conf, std::uint64_t luid, const InterfaceSetup& setup);

// Removes `addresses` from every adapter that is not up (a disconnected adapter holding
// one of them blocks assigning it to the tunnel).
void cleanupAddressesOnDisconnectedInterfaces(net::Family family, const std::vector<net::IpPrefix>& addresses,
                                              NetworkConfig& network, const LogLine& log);

// True when the tunnel takes all traffic: exactly one peer, and it has 0.0.0.0/0 or ::/0.
bool isFullTunnel(const Config& conf);

// Switches the kill switch on: strict for a full tunnel, otherwise only the service's own
// permits.
Status enableFirewall(const Config& conf, std::uint64_t luid, fw::Firewall& firewall, const LogLine& log);

}  // namespace halvex::tunnel
