/*
 * Derives the tunnel's MTU from the interface that carries the best default route outside the
 * tunnel. monitorMTU() applies it once and then lets route and interface notifications call the
 * same MtuFollower again. Both callbacks share ownership of the follower, so it lives until the
 * last registration is gone, and its mutex orders their calls.
 */
#include "service/wgtunnel/service/mtu_monitor.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace halvex::tunnel {
namespace {

constexpr std::uint32_t kTunnelOverhead = 80;

std::uint32_t minimumMtu(net::Family family) { return family == net::Family::v4 ? 576 : 1280; }

// One follower: the last default-route MTU it has applied.
class MtuFollower {
public:
    MtuFollower(net::Family family, std::uint64_t luid, std::shared_ptr<NetworkConfig> network)
        : _family(family), _luid(luid), _network(std::move(network)) {}

    Status apply() {
        std::lock_guard lock(_mutex);
        auto found = findDefaultLUID(_family, _luid, *_network);
        if (!found) return found.error();
        // Without another default route the tunnel keeps the MTU it has.
        if (found->luid == 0) return {};
        auto route = _network->ipInterface(found->luid, _family);
        if (!route) return route.error();
        std::uint32_t mtu = route->mtu;
        // An unchanged value ends the round here. This also stops a loop when the write below is
        // itself notified as a parameter change.
        if (mtu == 0 || mtu == _lastMtu) return {};
        auto own = _network->ipInterface(_luid, _family);
        if (!own) return own.error();
        IpInterfaceSettings settings = *own;
        // 1500 gives 1420. For IPv4, 600 gives 520, which is raised to 576. The comparison with
        // the overhead keeps the unsigned subtraction from wrapping around.
        settings.mtu = std::max(mtu > kTunnelOverhead ? mtu - kTunnelOverhead : 0, minimumMtu(_family));
        if (Status err = _network->setIpInterface(_luid, _family, settings)) return err;
        // Remembered only after a successful write, so a failed one is tried again at the next
        // event.
        _lastMtu = mtu;
        return {};
    }

private:
    const net::Family _family;
    const std::uint64_t _luid;
    const std::shared_ptr<NetworkConfig> _network;
    std::mutex _mutex;
    std::uint32_t _lastMtu = 0;
};

}  // namespace

Result<DefaultRoute> findDefaultLUID(net::Family family, std::uint64_t ownLuid, NetworkConfig& network) {
    auto routes = network.routes(family);
    if (!routes) return routes.error();
    DefaultRoute best;
    std::optional<std::uint64_t> lowest;
    for (const SystemRoute& route : *routes) {
        // Counting the tunnel's own default route would measure the tunnel against itself and take
        // off the overhead again at each round.
        if (route.destination.bits() != 0 || route.luid == ownLuid) continue;
        if (!network.interfaceUp(route.luid)) continue;
        auto settings = network.ipInterface(route.luid, family);
        if (!settings) continue;
        // Added in 64 bits so the sum cannot overflow. Route metric 0 on an interface metric of 25
        // loses to 10 on 10, as 25 is more than 20.
        std::uint64_t metric = std::uint64_t(route.metric) + settings->metric;
        if (lowest && metric >= *lowest) continue;
        lowest = metric;
        best = {route.luid, route.interfaceIndex};
    }
    return best;
}

Result<std::vector<std::unique_ptr<Registration>>> monitorMTU(net::Family family, std::uint64_t luid,
                                                              std::shared_ptr<NetworkConfig> network,
                                                              NetworkEvents& events) {
    auto follower = std::make_shared<MtuFollower>(family, luid, std::move(network));
    // Done before registering, so a failure here leaves nothing to unregister.
    if (Status err = follower->apply()) return *err;

    std::vector<std::unique_ptr<Registration>> registrations;
    auto routes = events.watchRoutes(family, [follower](const RouteEvent& e) {
        // Errors in the callbacks are dropped; a later event tries again.
        if (e.destination.bits() == 0) follower->apply();
    });
    if (!routes) return routes.error();
    registrations.push_back(std::move(*routes));
    auto interfaces = events.watchInterfaces([follower](const InterfaceEvent& e) {
        if (e.change == InterfaceChange::parameters) follower->apply();
    });
    if (!interfaces) return interfaces.error();  // the route registration goes with `registrations`
    registrations.push_back(std::move(*interfaces));
    return registrations;
}

}  // namespace halvex::tunnel
