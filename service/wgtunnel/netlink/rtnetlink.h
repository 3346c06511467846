#pragma once
// A small rtnetlink client: links, addresses, routes, policy rules and link notifications,
// with every request acknowledged and checked. Used by the Linux tunnel (driver, interface
// configuration, watcher).
//
// Contract:
// - One Netlink object owns one socket; its calls are serialised by the object, so it may be
//   shared between threads.
// - Every failure is an Error whose text names the request and ends with the kernel's own
//   words: its extended-acknowledgement message when it sent one, else the text of the error
//   number (which the error also carries as its OS code).
// - Deleting something that is already gone succeeds (ENOENT/ESRCH/EADDRNOTAVAIL are taken as
//   "done"), so clean-up can run twice.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"

namespace halvex::tunnel::rtnl {

inline constexpr std::uint32_t kMainTable = 254;

struct Route {
    net::IpPrefix destination;  // network form
    int ifindex = 0;
    std::uint32_t table = kMainTable;
    std::uint32_t metric = 0;
    bool operator==(const Route&) const = default;
};

// A policy-routing rule. `fwmark` with `invertMark` selects packets without that mark;
// `suppressPrefixLength` >= 0 ignores answers of the table with that prefix length or shorter.
struct Rule {
    net::Family family = net::Family::v4;
    std::uint32_t priority = 0;
    std::uint32_t table = kMainTable;
    std::uint32_t fwmark = 0;
    bool invertMark = false;
    int suppressPrefixLength = -1;
    bool operator==(const Rule&) const = default;
};

struct Link {
    int ifindex = 0;
    std::string name;
    bool up = false;        // administratively up
    bool running = false;   // carrier and operational
    std::uint32_t mtu = 0;
};

class Netlink {
public:
    static Result<std::unique_ptr<Netlink>> open();
    ~Netlink();
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    Result<std::vector<Link>> links();
    Result<Link> link(int ifindex);
    Result<Link> linkByName(const std::string& name);
    Status setLinkUp(int ifindex, bool up);
    Status setMtu(int ifindex, std::uint32_t mtu);

    // Addresses of the interface of that family, with their prefix lengths.
    Result<std::vector<net::IpPrefix>> addresses(int ifindex, net::Family family);
    Status addAddress(int ifindex, const net::IpPrefix& address);
    Status deleteAddress(int ifindex, const net::IpPrefix& address);

    // Unicast routes of that family in `table` (all interfaces).
    Result<std::vector<Route>> routes(net::Family family, std::uint32_t table);
    Status addRoute(const Route& route);  // replaces a route of the same destination and metric
    Status deleteRoute(const Route& route);

    Result<std::vector<Rule>> rules(net::Family family);
    Status addRule(const Rule& rule);
    Status deleteRule(const Rule& rule);

    // The interface of the best default route of the family in the main table that is not
    // `exceptIfindex`: lowest metric, first wins a tie. Nothing when there is none.
    Result<std::optional<int>> defaultRouteInterface(net::Family family, int exceptIfindex);

private:
    struct Socket;
    explicit Netlink(std::unique_ptr<Socket> socket);
    std::unique_ptr<Socket> _socket;
};

// Notifications from the kernel, delivered on a thread of the watcher's own: links, and the
// routes of the families asked for. `present` is false when the object was removed, true
// when it is new or changed. Destroying the watcher stops the thread and waits for a
// running callback to finish.
struct Notification {
    enum class Kind { link, route } kind = Kind::link;
    bool present = true;
    Link link;    // kind link
    Route route;  // kind route
};

class Watcher {
public:
    struct Topics {
        bool links = false;
        bool routesV4 = false;
        bool routesV6 = false;
    };
    using Callback = std::function<void(const Notification&)>;
    static Result<std::unique_ptr<Watcher>> start(Topics topics, Callback callback);
    virtual ~Watcher() = default;
};

}  // namespace halvex::tunnel::rtnl
