// NetworkConfig and NetworkEvents over rtnetlink (see linux_seams.h for the routing scheme).
// Per-family settings that rtnetlink does not carry are the interface's sysctl files under
// /proc/sys/net, which belong to this process's network namespace.

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/linux_seams.h"
#include "service/wgtunnel/tunnel_mark.h"

namespace halvex::tunnel {
namespace {

// Configures interfaces over rtnetlink and sysctl files, and turns kernel notifications into
// interface and route events. Tunnel routes go into their own table, and setRoutes keeps the
// policy rules in step with them: rules go in after the routes and come out before them. The
// setters for routes, addresses and settings read what is present first and use it to decide what
// to change. Failures pass through seamError, so a missing interface reaches the caller as
// os::kNotFound. The event side opens its own connections and shares no state with the
// configuration side.
constexpr std::uint32_t kSuppressRulePriority = 32700;
// Lower numbers are tried first, so the suppress rule at 32700 comes before this one, and both
// come before the kernel's standard rule for the main table at 32766.
constexpr std::uint32_t kTunnelRulePriority = 32701;
constexpr int kNoSuchDevice = 19;  // ENODEV

// The seams' error kinds: a missing interface is os::kNotFound; every other failure keeps
// the kernel's text and no number (an errno must never pass for a Windows error number).
Error seamError(const Error& e) {
    if (e.has(kNoSuchDevice)) return Error(e.message(), os::kNotFound);
    return Error(e.message());
}
Status seamStatus(const Status& s) { return s ? Status{seamError(*s)} : Status{}; }

// The narrowing loses nothing for LUIDs made here, because they are widened interface indexes.
int ifindexOf(std::uint64_t luid) { return int(luid); }

std::string sysctlPath(net::Family family, const std::string& ifname, const std::string& key) {
    // For IPv6, "tun0" and "accept_ra" this gives /proc/sys/net/ipv6/conf/tun0/accept_ra.
    return std::string("/proc/sys/net/") + (family == net::Family::v4 ? "ipv4" : "ipv6") + "/conf/" + ifname + "/" + key;
}

// A missing file and content that is not a number both give nullopt, so callers choose the
// fallback.
std::optional<long> readSysctl(const std::string& path) {
    std::ifstream in(path);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// Whether the interface has an IP interface of the family. IPv6 can be switched off for the
// whole system (no /proc/sys/net/ipv6: booted with ipv6.disable=1) or per interface
// (disable_ipv6, which new interfaces take from "default" and "all"); configuring a family
// that is not there fails and would take the tunnel down with it.
bool familyPresent(net::Family family, const std::string& ifname) {
    if (family == net::Family::v4) return true;
    std::optional<long> disabled = readSysctl(sysctlPath(family, ifname, "disable_ipv6"));
    // An unreadable file counts as IPv6 being absent, which covers a system booted without it.
    return disabled && *disabled == 0;
}

Status writeSysctl(const std::string& path, long value) {
    std::ofstream out(path);
    out << value << '\n';
    // The value sits in the buffer until here; closing sends it to the kernel, so a refused value
    // shows in the stream's state.
    out.close();
    if (!out) return Error("unable to write " + path);
    return {};
}

std::vector<rtnl::Rule> tunnelRules(net::Family family) {
    rtnl::Rule suppress;
    suppress.family = family;
    suppress.priority = kSuppressRulePriority;
    suppress.table = rtnl::kMainTable;
    suppress.suppressPrefixLength = 0;
    rtnl::Rule tunnel;
    tunnel.family = family;
    tunnel.priority = kTunnelRulePriority;
    tunnel.table = kTunnelRoutingTable;
    tunnel.fwmark = kTunnelPacketMark;
    tunnel.invertMark = true;
    return {suppress, tunnel};
}

// Rules a killed tunnel left behind point at an empty table; a rule that is not there
// fails to go, which is what is wanted.
void deleteTunnelRules(rtnl::Netlink& nl) {
    for (net::Family family : {net::Family::v4, net::Family::v6})
        for (const rtnl::Rule& rule : tunnelRules(family)) (void)nl.deleteRule(rule);
}

class RtnetlinkNetwork : public NetworkConfig {
public:
    // Removes matching rules of both families at once, so build the object before any tunnel
    // routes are set.
    explicit RtnetlinkNetwork(std::unique_ptr<rtnl::Netlink> netlink) : _nl(std::move(netlink)) {
        deleteTunnelRules(*_nl);
    }

    Result<std::vector<SystemRoute>> routes(net::Family family) override {
        // Reads the main table only, so the tunnel's own routes are not in the result.
        Result<std::vector<rtnl::Route>> all = _nl->routes(family, rtnl::kMainTable);
        if (!all) return seamError(all.error());
        std::vector<SystemRoute> list;
        for (const rtnl::Route& r : *all)
            list.push_back(SystemRoute{r.destination, std::uint64_t(r.ifindex), std::uint32_t(r.ifindex), r.metric});
        return list;
    }

    // Brings the tunnel table in line with the wanted list for one interface: drop what is not
    // wanted, add what is, then set the rules. A failure part way returns at once without undoing
    // earlier steps; calling again with the same list resumes from what is present.
    Status setRoutes(std::uint64_t luid, net::Family family, const std::vector<RouteEntry>& wanted) override {
        const int ifindex = ifindexOf(luid);
        if (wanted.empty()) {
            // Taking routes away: the rules go first, also when the interface (and with it
            // its routes) is already gone, as after its driver ended.
            for (const rtnl::Rule& rule : tunnelRules(family))
                if (auto err = _nl->deleteRule(rule)) return seamError(*err);
            // The kernel drops an interface's routes together with it, so there is nothing left to
            // remove and the flush succeeds.
            if (Result<rtnl::Link> link = _nl->link(ifindex); !link) return {};
        } else if (Result<rtnl::Link> link = _nl->link(ifindex); !link) {
            // With routes to set, a missing interface is an error; its os::kNotFound lets the
            // caller retry.
            return seamError(link.error());
        }
        Result<std::vector<rtnl::Route>> present = _nl->routes(family, kTunnelRoutingTable);
        if (!present) return seamError(present.error());
        std::vector<rtnl::Route> desired;
        for (const RouteEntry& e : wanted) {
            rtnl::Route r{e.destination.masked(), ifindex, kTunnelRoutingTable, e.metric};
            if (std::find(desired.begin(), desired.end(), r) == desired.end()) desired.push_back(r);
        }
        for (const rtnl::Route& r : *present) {
            // The table may hold routes of other interfaces, which are not this call's to remove.
            if (r.ifindex != ifindex) continue;
            if (std::find(desired.begin(), desired.end(), r) == desired.end())
                if (auto err = _nl->deleteRoute(r)) return seamError(*err);
        }
        // Every desired route is sent, including those already there, so repeated calls depend on
        // addRoute accepting an existing route.
        for (const rtnl::Route& r : desired)
            if (auto err = _nl->addRoute(r)) return seamError(*err);
        // Last, so that the rules do not send traffic to the tunnel table before its routes are
        // in.
        for (const rtnl::Rule& rule : tunnelRules(family))
            if (auto err = desired.empty() ? _nl->deleteRule(rule) : _nl->addRule(rule)) return seamError(*err);
        return {};
    }

    // Changes only the difference, so addresses that stay are not interrupted. With .2 and .3
    // present and .3 and .4 wanted, .2 is deleted, .4 is added and .3 is left alone.
    Status setAddresses(std::uint64_t luid, net::Family family, const std::vector<net::IpPrefix>& wanted) override {
        const int ifindex = ifindexOf(luid);
        Result<std::vector<net::IpPrefix>> present = _nl->addresses(ifindex, family);
        if (!present) return seamError(present.error());
        for (const net::IpPrefix& a : *present) {
            // Kept even when not in the wanted list, since removing it would break IPv6 neighbour
            // traffic on the link.
            if (a.address().isLinkLocalUnicast() && family == net::Family::v6) continue;  // the kernel's own
            if (std::find(wanted.begin(), wanted.end(), a) == wanted.end())
                if (auto err = _nl->deleteAddress(ifindex, a)) return seamError(*err);
        }
        for (const net::IpPrefix& a : wanted)
            if (std::find(present->begin(), present->end(), a) == present->end())
                if (auto err = _nl->addAddress(ifindex, a)) return seamError(*err);
        return {};
    }

    Result<std::vector<AdapterAddresses>> adapters(net::Family family) override {
        Result<std::vector<rtnl::Link>> links = _nl->links();
        if (!links) return seamError(links.error());
        std::vector<AdapterAddresses> list;
        for (const rtnl::Link& l : *links) {
            Result<std::vector<net::IpPrefix>> addresses = _nl->addresses(l.ifindex, family);
            if (!addresses) return seamError(addresses.error());
            // An adapter counts as operational only with both flags set, the same test as
            // interfaceUp().
            list.push_back(AdapterAddresses{std::uint64_t(l.ifindex), l.name, l.up && l.running, *addresses});
        }
        return list;
    }

    Status deleteAddress(std::uint64_t luid, const net::IpPrefix& address) override {
        return seamStatus(_nl->deleteAddress(ifindexOf(luid), address));
    }

    Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) override {
        Result<rtnl::Link> link = _nl->link(ifindexOf(luid));
        if (!link) return seamError(link.error());
        // Doubles as a probe: without this file the interface has no settings of the family, and
        // the answer is os::kNotFound just as for switched-off IPv6.
        std::optional<long> forwarding = readSysctl(sysctlPath(family, link->name, "forwarding"));
        if (!forwarding || !familyPresent(family, link->name))
            return Error("interface " + link->name + " has no " + (family == net::Family::v4 ? "IPv4" : "IPv6"),
                         os::kNotFound);
        IpInterfaceSettings s;
        s.forwarding = *forwarding != 0;
        // The MTU belongs to the link, so both families report the same value.
        s.mtu = link->mtu;
        // Any non-zero accept_ra counts as on, so 1 and 2 both read as true.
        s.routerDiscovery = family == net::Family::v6 && readSysctl(sysctlPath(family, link->name, "accept_ra")).value_or(0) != 0;
        s.dadTransmits = family == net::Family::v6
                             ? std::uint32_t(readSysctl(sysctlPath(family, link->name, "dad_transmits")).value_or(0))
                             : 0;
        s.useAutomaticMetric = false;  // routes carry their metric; policy rules decide the rest
        return s;
    }

    // Compares with the present settings and writes only what differs. The MTU and, for IPv6,
    // router discovery and the duplicate-address probes are applied; the other fields have no
    // effect here.
    Status setIpInterface(std::uint64_t luid, net::Family family, const IpInterfaceSettings& wanted) override {
        Result<IpInterfaceSettings> present = ipInterface(luid, family);
        // Returned as it is, because ipInterface() has already mapped the error.
        if (!present) return present.error();
        Result<rtnl::Link> link = _nl->link(ifindexOf(luid));
        if (!link) return seamError(link.error());
        // Zero means leave the MTU alone. Setting 1420 for one family changes it for the other
        // too, as it is the link's.
        if (wanted.mtu != 0 && wanted.mtu != present->mtu)
            if (auto err = _nl->setMtu(link->ifindex, wanted.mtu)) return seamError(*err);
        if (family == net::Family::v6) {
            // Compared as on or off, so an accept_ra of 2 stays 2 when discovery is wanted.
            if (wanted.routerDiscovery != present->routerDiscovery)
                if (auto err = writeSysctl(sysctlPath(family, link->name, "accept_ra"), wanted.routerDiscovery ? 1 : 0))
                    return err;
            if (wanted.dadTransmits != present->dadTransmits)
                if (auto err = writeSysctl(sysctlPath(family, link->name, "dad_transmits"), long(wanted.dadTransmits)))
                    return err;
        }
        return {};
    }

    bool interfaceUp(std::uint64_t luid) override {
        Result<rtnl::Link> link = _nl->link(ifindexOf(luid));
        // A failed lookup reads as down, so callers cannot tell a missing interface from an idle
        // one.
        return link && link->up && link->running;
    }

private:
    // Shared by all methods without a lock in this class, so calls from several threads rest on
    // the Netlink object.
    std::unique_ptr<rtnl::Netlink> _nl;
};

class WatcherRegistration : public Registration {
public:
    explicit WatcherRegistration(std::unique_ptr<rtnl::Watcher> watcher) : _watcher(std::move(watcher)) {}

private:
    // Owning the watcher ties the callback's life to the registration: destroying one destroys the
    // other.
    std::unique_ptr<rtnl::Watcher> _watcher;
};

class RtnetlinkEvents : public NetworkEvents {
public:
    Result<std::unique_ptr<Registration>> watchInterfaces(std::function<void(const InterfaceEvent&)> callback) override {
        // Interfaces there before the registration are "known": they only report changes.
        struct Known {
            std::mutex mutex;
            std::set<int> ids;
        };
        // Shared with the callback, which goes on using the set after this function has returned.
        auto known = std::make_shared<Known>();
        Result<std::unique_ptr<rtnl::Netlink>> nl = rtnl::Netlink::open();
        if (!nl) return seamError(nl.error());
        // Listen first, then list: an interface made in between is in the list and its
        // notification then counts as a change, never as a second arrival.
        std::unique_lock lock(known->mutex);
        // The lock is already held, so an early notification waits in the callback until the list
        // below has filled the set.
        Result<std::unique_ptr<rtnl::Watcher>> watcher =
            rtnl::Watcher::start({.links = true}, [known, callback](const rtnl::Notification& note) {
                InterfaceChange change = InterfaceChange::parameters;
                {
                    // Held only while the set is consulted and released before the user's
                    // callback, which may be slow or call back into the network code.
                    std::lock_guard lock(known->mutex);
                    if (!note.present) {
                        // The removal of an interface not in the set, such as a repeated one, is
                        // dropped.
                        if (!known->ids.erase(note.link.ifindex)) return;
                        change = InterfaceChange::deleted;
                    } else if (known->ids.insert(note.link.ifindex).second) {
                        change = InterfaceChange::added;
                    }
                }
                // A deletion goes to both families without the check, because the sysctl files
                // have gone with the interface.
                for (net::Family family : {net::Family::v4, net::Family::v6})
                    if (change == InterfaceChange::deleted || familyPresent(family, note.link.name))
                        callback(InterfaceEvent{std::uint64_t(note.link.ifindex), family, change});
            });
        if (!watcher) return seamError(watcher.error());
        Result<std::vector<rtnl::Link>> links = (*nl)->links();
        if (links)
            for (const rtnl::Link& l : *links) known->ids.insert(l.ifindex);
        lock.unlock();  // before the watcher may go, since its callback takes the lock
        if (!links) return seamError(links.error());
        return std::unique_ptr<Registration>(std::make_unique<WatcherRegistration>(std::move(*watcher)));
    }

    Result<std::unique_ptr<Registration>> watchRoutes(net::Family family,
                                                      std::function<void(const RouteEvent&)> callback) override {
        rtnl::Watcher::Topics topics;
        (family == net::Family::v4 ? topics.routesV4 : topics.routesV6) = true;
        Result<std::unique_ptr<rtnl::Watcher>> watcher =
            rtnl::Watcher::start(topics, [family, callback](const rtnl::Notification& note) {
                // Filters by kind and family here, so the callback sees only routes it asked for.
                if (note.kind != rtnl::Notification::Kind::route || note.route.destination.family() != family) return;
                // Additions and removals look the same to the callback, which has to read the
                // routes again to learn the present state.
                callback(RouteEvent{std::uint64_t(note.route.ifindex), note.route.destination});
            });
        if (!watcher) return seamError(watcher.error());
        return std::unique_ptr<Registration>(std::make_unique<WatcherRegistration>(std::move(*watcher)));
    }
};

}  // namespace

// Opens a connection of its own, so it works with no RtnetlinkNetwork in existence.
Status removeTunnelRules() {
    Result<std::unique_ptr<rtnl::Netlink>> nl = rtnl::Netlink::open();
    if (!nl) return seamError(nl.error());
    deleteTunnelRules(**nl);
    return {};
}

Result<LinuxNetwork> makeRtnetlinkNetwork() {
    Result<std::unique_ptr<rtnl::Netlink>> nl = rtnl::Netlink::open();
    if (!nl) return seamError(nl.error());
    // The configuration object takes over this connection; the events object needs none, as each
    // watch starts its own watcher.
    return LinuxNetwork{std::make_shared<RtnetlinkNetwork>(std::move(*nl)), std::make_shared<RtnetlinkEvents>()};
}

}  // namespace halvex::tunnel
