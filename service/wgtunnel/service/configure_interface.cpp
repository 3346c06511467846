/*
 * Applies a configuration to one address family of an interface, and chooses how the firewall is
 * enabled. configureInterface() loops over attempt(), which sets routes, then addresses, then
 * interface settings, then DNS, and stops at the first failure without undoing the earlier steps.
 * A "not found" while booting starts the whole pass again, so the steps before it are repeated.
 * When an address is already taken, it is first removed from adapters that are not up and then set
 * once more. No state is kept between calls.
 */
#include "service/wgtunnel/service/configure_interface.h"

#include <algorithm>

#include "service/wgtunnel/firewall/lockdown_block.h"
#include "service/wgtunnel/service/duration_text.h"
#include "service/wgtunnel/system/error_kinds.h"

namespace halvex::tunnel {
namespace {

// What the peers' allowed prefixes ask of one family.
struct FamilyRoutes {
    // Holds no duplicates, in the order the peers list them.
    std::vector<RouteEntry> routes;
    bool hasDefault = false;  // a prefix of length 0
};

net::IpAddress unspecified(net::Family family) {
    return family == net::Family::v4 ? net::IpAddress() : net::IpAddress::v6({});
}

FamilyRoutes routesOf(net::Family family, const Config& conf) {
    FamilyRoutes out;
    for (const Peer& peer : conf.peers)
        for (const net::IpPrefix& allowed : peer.allowedIps) {
            if (allowed.family() != family) continue;
            RouteEntry route{allowed.masked(), unspecified(family), 0};
            if (std::find(out.routes.begin(), out.routes.end(), route) == out.routes.end()) out.routes.push_back(route);
            if (allowed.bits() == 0) out.hasDefault = true;
        }
    return out;
}

template <typename T, typename Of>
std::vector<T> ofFamily(const std::vector<T>& items, net::Family family, Of familyOf) {
    std::vector<T> out;
    for (const T& item : items)
        if (familyOf(item) == family) out.push_back(item);
    return out;
}

std::vector<net::IpPrefix> addressesOf(net::Family family, const Config& conf) {
    return ofFamily(conf.iface.addresses, family, [](const net::IpPrefix& p) { return p.family(); });
}

std::vector<net::IpAddress> dnsOf(net::Family family, const Config& conf) {
    return ofFamily(conf.iface.dns, family, [](const net::IpAddress& a) { return a.family(); });
}

Status setAddressesWithCleanup(net::Family family, const std::vector<net::IpPrefix>& addresses, std::uint64_t luid,
                               const InterfaceSetup& setup) {
    Status err = setup.network.setAddresses(luid, family, addresses);
    // Just this error earns a second try, and a single one. If the address sits on an adapter that
    // is up, the cleanup leaves it there and the result of the second call goes to the caller.
    if (err && err->has(os::kObjectAlreadyExists)) {
        cleanupAddressesOnDisconnectedInterfaces(family, addresses, setup.network, setup.log);
        err = setup.network.setAddresses(luid, family, addresses);
    }
    return err;
}

// The interface settings the tunnel wants, on top of what the interface has.
IpInterfaceSettings tunnelSettings(IpInterfaceSettings s, std::uint16_t mtu, bool familyInUse, bool hasDefault) {
    s.routerDiscovery = false;
    s.dadTransmits = 0;
    s.managedAddressConfiguration = false;
    s.otherStatefulConfiguration = false;
    // With an MTU of 0 the value read from the interface is kept. That is where monitorMTU() has
    // put its own when the configuration gives none.
    if (mtu > 0 && familyInUse) s.mtu = mtu;
    if (hasDefault) {
        // The fixed metric needs the automatic one off. At 0 the interface adds nothing to the
        // metric of the tunnel's default route.
        s.useAutomaticMetric = false;
        s.metric = 0;
    }
    return s;
}

// One attempt. A "not found" that may be retried comes back in `retryable`; any other
// failure is final and already wrapped.
Status attempt(net::Family family, const Config& conf, std::uint64_t luid, const InterfaceSetup& setup, bool retry,
               bool& retryable) {
    auto notFoundRetry = [&](const Status& err) { return retry && err->has(os::kNotFound); };
    auto fail = [&](const char* what, Status err) -> Status {
        // Once `retry` is false, a "not found" is wrapped and final like other errors.
        retryable = notFoundRetry(err);
        if (retryable) return err;
        return Error::prefixed(what, *err);
    };

    FamilyRoutes routes = routesOf(family, conf);
    if (!routes.routes.empty())
        if (Status err = setup.network.setRoutes(luid, family, routes.routes)) return fail("unable to set routes", err);

    std::vector<net::IpPrefix> addresses = addressesOf(family, conf);
    if (!addresses.empty())
        if (Status err = setAddressesWithCleanup(family, addresses, luid, setup)) return fail("unable to set ips", err);

    // Read first, so that the fields tunnelSettings() leaves alone are written back with their
    // present values.
    auto settings = setup.network.ipInterface(luid, family);
    if (!settings) return settings.error();
    bool familyInUse = !addresses.empty() || !routes.routes.empty();
    IpInterfaceSettings wanted = tunnelSettings(*settings, conf.iface.mtu, familyInUse, routes.hasDefault);
    if (Status err = setup.network.setIpInterface(luid, family, wanted)) return fail("unable to set metric and MTU", err);

    if (Status err = setup.dns.setDns(luid, family, dnsOf(family, conf), conf.iface.dnsSearch))
        return fail("unable to set DNS", err);
    return {};
}

}  // namespace

Status configureInterface(net::Family family, const Config& conf, std::uint64_t luid, const InterfaceSetup& setup) {
    bool retry = setup.startedAtBoot;
    Status last;
    // With bootAttempts at 15, the first attempt can be followed by 15 retries. At attempts == 15
    // `retry` turns false, so that attempt cannot report itself retryable and the loop ends there.
    for (int attempts = 0;; ++attempts) {
        if (attempts > 0) {
            // `last` holds an error here, because only a retryable failure reaches another round.
            setup.log("Retrying interface configuration after failure because system just booted (T+" +
                      durationText(setup.sinceBoot()) + "): " + last->message());
            setup.sleep(setup.retryPause);
            retry = retry && attempts < setup.bootAttempts;
        }
        bool retryable = false;
        last = attempt(family, conf, luid, setup, retry, retryable);
        if (!last || !retryable) return last;
    }
}

void cleanupAddressesOnDisconnectedInterfaces(net::Family family, const std::vector<net::IpPrefix>& addresses,
                                              NetworkConfig& network, const LogLine& log) {
    if (addresses.empty()) return;
    auto adapters = network.adapters(family);
    // A failed listing is not reported: this cleanup is best effort, and the caller's second
    // setAddresses() shows whether the conflict remains.
    if (!adapters) return;
    for (const AdapterAddresses& adapter : *adapters) {
        if (adapter.operationalUp) continue;
        for (const net::IpPrefix& held : adapter.unicast) {
            bool ours = std::any_of(addresses.begin(), addresses.end(),
                                    [&](const net::IpPrefix& a) { return a.address() == held.address(); });
            if (!ours) continue;
            log("Cleaning up stale address " + held.toString() + " from interface \xE2\x80\x98" + adapter.friendlyName +
                "\xE2\x80\x99");
            network.deleteAddress(adapter.luid, held);
        }
    }
}

bool isFullTunnel(const Config& conf) {
    if (conf.peers.size() != 1) return false;
    const auto& allowed = conf.peers.front().allowedIps;
    return std::any_of(allowed.begin(), allowed.end(),
                       [](const net::IpPrefix& p) { return p.bits() == 0 && p.address().isUnspecified(); });
}

Status enableFirewall(const Config& conf, std::uint64_t luid, fw::Firewall& firewall, const LogLine& log) {
    log("Enabling firewall rules");
    return firewall.enable({luid, !isFullTunnel(conf), conf.iface.dns, fw::tunnelNeedsHardPermits()});
}

}  // namespace halvex::tunnel
