#pragma once
// The IP configuration of network interfaces: routes, addresses, per-family interface
// settings, and the change notifications of interfaces and routes.
//
// Identity. An interface is named by its LUID, a 64-bit value that stays the same for the
// interface's whole life (Windows: NET_LUID; Linux: the interface index). Some calls also
// report the interface index (Windows: IfIndex; Linux: the same index again).
//
// Errors. Every call may fail with an Error whose text says what failed and why (the
// system's own text included). Two kinds carry fixed numbers (error_kinds.h) because the
// caller reacts to them:
//   os::kNotFound            the interface or its IP interface of that family does not
//                            exist (yet): the caller retries while the system is booting;
//   os::kObjectAlreadyExists setAddresses: an address is held by another interface; the
//                            caller removes it from disconnected interfaces and retries.
// Other failures carry no number (or the Windows error number on Windows).
//
// Threads. Every method may be called from any thread, also from inside a notification.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"

namespace halvex::tunnel {

// A route of the system's table.
struct SystemRoute {
    net::IpPrefix destination;
    std::uint64_t luid = 0;
    std::uint32_t interfaceIndex = 0;
    std::uint32_t metric = 0;  // the route's own metric (the interface metric adds to it)
    bool operator==(const SystemRoute&) const = default;
};

// A route to set on an interface.
struct RouteEntry {
    net::IpPrefix destination;  // network form (host bits clear)
    net::IpAddress nextHop;     // the unspecified address of its family: on-link
    std::uint32_t metric = 0;
    bool operator==(const RouteEntry&) const = default;
};

// The per-family settings of an interface. ipInterface() fills every field;
// setIpInterface() writes the writable ones.
struct IpInterfaceSettings {
    // writable
    bool routerDiscovery = true;
    std::uint32_t dadTransmits = 1;               // duplicate-address-detection probes
    bool managedAddressConfiguration = false;     // DHCPv6 "managed" flag
    bool otherStatefulConfiguration = false;      // DHCPv6 "other" flag
    std::uint32_t mtu = 0;                        // network-layer MTU of this family
    bool useAutomaticMetric = true;
    std::uint32_t metric = 0;                     // interface metric (ignored while automatic)
    // read only
    bool forwarding = false;
    bool weakHostSend = false;
    bool operator==(const IpInterfaceSettings&) const = default;
};

// An adapter with its unicast addresses of one family.
struct AdapterAddresses {
    std::uint64_t luid = 0;
    std::string friendlyName;
    bool operationalUp = false;
    std::vector<net::IpPrefix> unicast;  // address with its on-link prefix length
};

class NetworkConfig {
public:
    virtual ~NetworkConfig() = default;

    // Every route of the family in the system's main table, all interfaces.
    virtual Result<std::vector<SystemRoute>> routes(net::Family family) = 0;
    // Makes `routes` the interface's whole set of routes of the family: routes not listed
    // are removed, missing ones added, changed ones replaced. Idempotent. An empty list
    // removes every route of the family (flush).
    virtual Status setRoutes(std::uint64_t luid, net::Family family, const std::vector<RouteEntry>& routes) = 0;

    // Makes `addresses` (each with its on-link prefix length) the interface's whole set of
    // unicast addresses of the family. Idempotent; an empty list removes them all.
    // Fails with os::kObjectAlreadyExists when another interface holds one of them.
    virtual Status setAddresses(std::uint64_t luid, net::Family family, const std::vector<net::IpPrefix>& addresses) = 0;
    // Every adapter of the system with its unicast addresses of the family.
    virtual Result<std::vector<AdapterAddresses>> adapters(net::Family family) = 0;
    // Removes one unicast address from an interface; an address that is not there is
    // not an error.
    virtual Status deleteAddress(std::uint64_t luid, const net::IpPrefix& address) = 0;

    // The interface's settings of the family. os::kNotFound when that IP interface does not exist.
    virtual Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) = 0;
    // Writes the writable fields of `settings` (read-only ones are ignored).
    virtual Status setIpInterface(std::uint64_t luid, net::Family family, const IpInterfaceSettings& settings) = 0;
    // True when the interface exists and its operational status is up.
    virtual bool interfaceUp(std::uint64_t luid) = 0;
};

// The DNS servers and search domains an interface gives the system's resolver.
//
// Contract: setDns makes `servers` (of the family) and `searchDomains` the interface's
// whole DNS configuration for that family; idempotent. Calling it with empty lists, or
// clearDns, takes the interface's DNS configuration of the family away and puts back
// whatever the system used before (Linux: the saved resolver configuration), also after
// a crash of an earlier run (the implementation restores at its construction what a
// dead run left). Search domains apply to the interface as a whole; setting them for
// either family is enough.
class DnsConfig {
public:
    virtual ~DnsConfig() = default;
    virtual Status setDns(std::uint64_t luid, net::Family family, const std::vector<net::IpAddress>& servers,
                          const std::vector<std::string>& searchDomains) = 0;
    virtual Status clearDns(std::uint64_t luid, net::Family family) = 0;
};

// A registered notification. Destroying it unregisters the callback and waits until a
// running call of it has returned; afterwards it is never called again. It must not be
// destroyed from inside its own callback.
class Registration {
public:
    virtual ~Registration() = default;
};

enum class InterfaceChange { added, deleted, parameters };

// One IP interface (an interface together with one address family) changed.
struct InterfaceEvent {
    std::uint64_t luid = 0;
    net::Family family = net::Family::v4;
    InterfaceChange change = InterfaceChange::added;
};

// A route of the family was added, changed or removed.
struct RouteEvent {
    std::uint64_t luid = 0;
    net::IpPrefix destination;
};

// Change notifications. Callbacks run on threads of the implementation, one call at a
// time per registration, and may call any NetworkConfig method.
//
// Interface events: `added` comes once for each family's IP interface of an interface that
// appears after the registration (an interface being created when the registration is made
// may be reported or not, so callers register before they create); `deleted` when it goes;
// `parameters` when its settings (MTU, metric, state) change. A family the interface does not
// have (IPv6 switched off on the system or the interface) is not reported: the tunnel then
// runs on the other family alone.
class NetworkEvents {
public:
    virtual ~NetworkEvents() = default;
    virtual Result<std::unique_ptr<Registration>> watchInterfaces(std::function<void(const InterfaceEvent&)> callback) = 0;
    virtual Result<std::unique_ptr<Registration>> watchRoutes(net::Family family,
                                                              std::function<void(const RouteEvent&)> callback) = 0;
};

}  // namespace halvex::tunnel
