#pragma once
// The tunnel's MTU following the default route: when a configuration gives no MTU, the
// tunnel's MTU of a family is kept at the default-route interface's MTU minus the tunnel's
// own overhead (80 bytes), never below the family's minimum (576 for IPv4, 1280 for IPv6).

#include <cstdint>
#include <memory>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"
#include "service/wgtunnel/system/network.h"

namespace halvex::tunnel {

struct DefaultRoute {
    std::uint64_t luid = 0;  // 0: no default route
    std::uint32_t interfaceIndex = 0;
    bool operator==(const DefaultRoute&) const = default;
};

// The best default route of the family that does not go through `ownLuid`: among routes of
// prefix length 0 on interfaces that are up and have readable settings, the smallest sum
// of route and interface metric (the first wins a tie).
Result<DefaultRoute> findDefaultLUID(net::Family family, std::uint64_t ownLuid, NetworkConfig& network);

// Applies the MTU once (its error is returned), then again on every change of a default
// route or of an interface's parameters, until the returned registrations are destroyed.
Result<std::vector<std::unique_ptr<Registration>>> monitorMTU(net::Family family, std::uint64_t luid,
                                                              std::shared_ptr<NetworkConfig> network,
                                                              NetworkEvents& events);

}  // namespace halvex::tunnel
