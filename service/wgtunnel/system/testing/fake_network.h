#pragma once
// An in-memory network stack for tests: interfaces by LUID, each with per-family IP
// interfaces (routes, addresses, settings, DNS), plus the system routes of other interfaces.
//
//   FakeNetwork net;
//   net.addInterface(7, "Ethernet", /*up*/ true);     // both families' IP interfaces exist
//   net.failNext("setAddresses", os::kObjectAlreadyExists);
//   net.fireInterface({7, net::Family::v4, InterfaceChange::added});  // runs the callbacks
//   EXPECT_EQ(net.describe(7), "v4 routes: 0.0.0.0/0 ...");
//
// Semantics follow the contracts of network.h: setRoutes/setAddresses replace the family's
// whole set; setAddresses fails with os::kObjectAlreadyExists while another interface holds
// one of the addresses; calls on a missing interface or IP interface fail with os::kNotFound.
// Destroying a Registration waits for a running callback. Safe to use from several threads.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/network.h"

namespace halvex::tunnel::testing {

class FakeNetwork : public NetworkConfig, public DnsConfig, public NetworkEvents {
public:
    struct Family {
        bool exists = true;
        std::vector<RouteEntry> routes;
        std::vector<net::IpPrefix> addresses;
        IpInterfaceSettings settings;
        std::vector<net::IpAddress> dns;
        std::vector<std::string> searchDomains;
        bool dnsSet = false;
    };
    struct Interface {
        std::string name;
        bool up = true;
        Family v4, v6;
        Family& of(net::Family f) { return f == net::Family::v4 ? v4 : v6; }
        const Family& of(net::Family f) const { return f == net::Family::v4 ? v4 : v6; }
    };

    // Test set-up.
    void addInterface(std::uint64_t luid, std::string name, bool up = true);
    void removeInterface(std::uint64_t luid);
    void setUp(std::uint64_t luid, bool up);
    // The IP interface of one family is missing (calls on it fail with os::kNotFound).
    void setFamilyPresent(std::uint64_t luid, net::Family family, bool present);
    void setSettings(std::uint64_t luid, net::Family family, const IpInterfaceSettings& settings);
    void setAddressesDirect(std::uint64_t luid, net::Family family, std::vector<net::IpPrefix> addresses);
    // A route of another interface in the system table (as routes() reports it).
    void addSystemRoute(const SystemRoute& route);
    // The next `times` calls of `operation` (a method name such as "setAddresses") fail
    // with that number (0: none) and the text "<operation> failed".
    void failNext(const std::string& operation, std::uint32_t osCode, int times = 1);

    // Notifications, delivered on the calling thread to every registered callback.
    void fireInterface(const InterfaceEvent& event);
    void fireRoute(net::Family family, const RouteEvent& event);
    int interfaceWatchers() const;
    int routeWatchers() const;

    // State as text: one line per family, e.g.
    //   "v4 routes=[0.0.0.0/0] addrs=[10.7.0.5/24] mtu=1420 metric=auto dns=[10.7.0.1]"
    std::string describe(std::uint64_t luid) const;
    Interface interfaceState(std::uint64_t luid) const;
    // Names of the calls made so far ("setRoutes 1 v4", "clearDns 1 v6", …).
    std::vector<std::string> calls() const;

    // NetworkConfig
    Result<std::vector<SystemRoute>> routes(net::Family family) override;
    Status setRoutes(std::uint64_t luid, net::Family family, const std::vector<RouteEntry>& routes) override;
    Status setAddresses(std::uint64_t luid, net::Family family, const std::vector<net::IpPrefix>& addresses) override;
    Result<std::vector<AdapterAddresses>> adapters(net::Family family) override;
    Status deleteAddress(std::uint64_t luid, const net::IpPrefix& address) override;
    Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) override;
    Status setIpInterface(std::uint64_t luid, net::Family family, const IpInterfaceSettings& settings) override;
    bool interfaceUp(std::uint64_t luid) override;

    // DnsConfig
    Status setDns(std::uint64_t luid, net::Family family, const std::vector<net::IpAddress>& servers,
                  const std::vector<std::string>& searchDomains) override;
    Status clearDns(std::uint64_t luid, net::Family family) override;

    // NetworkEvents
    Result<std::unique_ptr<Registration>> watchInterfaces(std::function<void(const InterfaceEvent&)> callback) override;
    Result<std::unique_ptr<Registration>> watchRoutes(net::Family family,
                                                      std::function<void(const RouteEvent&)> callback) override;

    struct Watcher;

private:
    class FakeRegistration;

    // Under _mutex: the planned failure of `operation`, if one is due; records the call.
    Status consume(const std::string& operation, const std::string& detail);
    Family* familyOf(std::uint64_t luid, net::Family family);
    std::vector<std::shared_ptr<Watcher>> watchersOf(int kind) const;

    mutable std::mutex _mutex;
    std::map<std::uint64_t, Interface> _interfaces;
    std::vector<SystemRoute> _systemRoutes;
    std::map<std::string, std::deque<std::uint32_t>> _failures;
    std::vector<std::string> _calls;
    std::vector<std::shared_ptr<Watcher>> _watchers;
};

}  // namespace halvex::tunnel::testing
