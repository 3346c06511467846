/*
 * Talks to the kernel's routing netlink interface in two ways: requests with checked answers, and
 * a stream of change notifications. Each Netlink method builds a Message, fills its fixed header
 * and then its attributes, and passes it to Socket::exchange, which sends it and feeds the answers
 * to a callback until the kernel signals the end. Socket, sequence counter and mutex are shared by
 * the calls on one object. The watcher has a separate socket and a thread that waits on it,
 * decodes messages with the same readers and invokes the user's callback.
 */
#include "service/wgtunnel/netlink/rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "sys/posix_error_linux.h"
#include "service/wgtunnel/netlink/messages.h"

namespace halvex::tunnel::rtnl {
namespace {

int afOf(net::Family family) { return family == net::Family::v4 ? AF_INET : AF_INET6; }
std::size_t sizeOf(net::Family family) { return family == net::Family::v4 ? 4 : 16; }

// One request's buffer and header.
struct Message {
    alignas(nlmsghdr) char buffer[8192]{};
    nlmsghdr* header;
    Message(std::uint16_t type, std::uint16_t flags) {
        header = mnl_nlmsg_put_header(buffer);
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | flags;
    }
    template <typename T>
    T* extra() {
        return static_cast<T*>(mnl_nlmsg_put_extra_header(header, sizeof(T)));
    }
};

}  // namespace

// Holds the socket and what is needed to recognise its answers. The destructor copes with a socket
// that was never opened, so open() can return early at any step.
struct Netlink::Socket {
    mnl_socket* nl = nullptr;
    std::uint32_t portId = 0;
    std::uint32_t sequence = 0;
    std::mutex mutex;

    ~Socket() {
        if (nl) mnl_socket_close(nl);
    }

    // Sends the request and reads every answer up to its end (acknowledgement or the end of
    // a dump), handing each data message to `each`.
    Status exchange(Message& m, const std::string& what, const std::function<void(const void*)>& each = {}) {
        std::lock_guard lock(mutex);
        // A successful change produces no data, so without the acknowledgement the loop below
        // would wait for an answer that never comes.
        m.header->nlmsg_flags |= NLM_F_ACK;
        m.header->nlmsg_seq = ++sequence;
        if (mnl_socket_sendto(nl, m.header, m.header->nlmsg_len) < 0) return sys::posixError(what, errno);

        alignas(nlmsghdr) char buffer[32768];
        while (true) {
            // A datagram too big for the buffer is reported by libmnl as a failure, so a cut-off
            // list is not taken for a whole one.
            ssize_t received = mnl_socket_recvfrom(nl, buffer, sizeof buffer);
            if (received < 0) return sys::posixError(what, errno);
            bool finished = false;
            Status outcome;
            messages::forEach({reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(received)},
                              [&](const void* message) {
                                  const messages::Header h = messages::header(message);
                                  // Answers to an earlier request may still be queued if that
                                  // exchange failed midway. If request 7 broke off, its leftovers
                                  // carry 7 while this one waits for 8, and they are skipped.
                                  if (finished || h.sequence != m.header->nlmsg_seq || h.portId != portId) return;
                                  if (h.kind == messages::Kind::done) finished = true;
                                  else if (h.kind == messages::Kind::error) finished = true, outcome = messages::error(message, what);
                                  else if (each) each(message);
                              });
            // A dump can span several datagrams; without an end mark in this one, the next is
            // read.
            if (finished) return outcome;
        }
    }
};

Result<std::unique_ptr<Netlink>> Netlink::open() {
    auto socket = std::make_unique<Socket>();
    socket->nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!socket->nl) return sys::posixError("open a routing netlink socket", errno);
    int on = 1;
    // Results are ignored on purpose of need: both options only shape error answers. Without the
    // first, messages::error falls back to the text of the error number; the second keeps the
    // kernel from repeating the whole request.
    mnl_socket_setsockopt(socket->nl, NETLINK_EXT_ACK, &on, sizeof on);
    mnl_socket_setsockopt(socket->nl, NETLINK_CAP_ACK, &on, sizeof on);
    // Group 0 subscribes to no notifications, so this socket receives only answers. The kernel
    // picks the port id, which exchange then compares with every message.
    if (mnl_socket_bind(socket->nl, 0, MNL_SOCKET_AUTOPID) < 0) return sys::posixError("bind a routing netlink socket", errno);
    socket->portId = mnl_socket_get_portid(socket->nl);
    return std::unique_ptr<Netlink>(new Netlink(std::move(socket)));
}

Netlink::Netlink(std::unique_ptr<Socket> socket) : _socket(std::move(socket)) {}
Netlink::~Netlink() = default;

Result<std::vector<Link>> Netlink::links() {
    Message m(RTM_GETLINK, NLM_F_DUMP);
    m.extra<ifinfomsg>();
    std::vector<Link> list;
    // A Status converts to true when it holds an error, the reverse of a Result.
    if (auto err = _socket->exchange(m, "list interfaces", [&](const void* message) {
        if (auto link = messages::link(message)) list.push_back(*link);
    }))
        return *err;
    return list;
}

Result<Link> Netlink::link(int ifindex) {
    Message m(RTM_GETLINK, 0);
    m.extra<ifinfomsg>()->ifi_index = ifindex;
    // Filled by the data message that precedes the acknowledgement. An unknown interface comes
    // back as an error answer instead.
    Link found;
    const std::string what = "read interface " + std::to_string(ifindex);
    if (auto err = _socket->exchange(m, what, [&](const void* message) {
        if (auto link = messages::link(message)) found = *link;
    })) return *err;
    return found;
}

Result<Link> Netlink::linkByName(const std::string& name) {
    Message m(RTM_GETLINK, 0);
    m.extra<ifinfomsg>();
    mnl_attr_put_strz(m.header, IFLA_IFNAME, name.c_str());
    Link found;
    if (auto err = _socket->exchange(m, "find interface " + name, [&](const void* message) {
        if (auto link = messages::link(message)) found = *link;
    }))
        return *err;
    return found;
}

Status Netlink::setLinkUp(int ifindex, bool up) {
    Message m(RTM_NEWLINK, 0);
    auto* ifi = m.extra<ifinfomsg>();
    ifi->ifi_index = ifindex;
    // The change mask limits the request to the up flag; the other interface flags stay as they
    // are.
    ifi->ifi_change = IFF_UP;
    ifi->ifi_flags = up ? IFF_UP : 0;
    return _socket->exchange(m, std::string("set interface ") + std::to_string(ifindex) + (up ? " up" : " down"));
}

Status Netlink::setMtu(int ifindex, std::uint32_t mtu) {
    Message m(RTM_NEWLINK, 0);
    m.extra<ifinfomsg>()->ifi_index = ifindex;
    mnl_attr_put_u32(m.header, IFLA_MTU, mtu);
    return _socket->exchange(m, "set the MTU of interface " + std::to_string(ifindex) + " to " + std::to_string(mtu));
}

Result<std::vector<net::IpPrefix>> Netlink::addresses(int ifindex, net::Family family) {
    Message m(RTM_GETADDR, NLM_F_DUMP);
    m.extra<ifaddrmsg>()->ifa_family = std::uint8_t(afOf(family));
    std::vector<net::IpPrefix> list;
    auto each = [&](const void* message) {
        auto a = messages::address(message);
        // The request names only the family, so the dump covers all interfaces and the wanted one
        // is picked out here.
        if (a && a->ifindex == ifindex && a->prefix.family() == family) list.push_back(a->prefix);
    };
    if (auto err = _socket->exchange(m, "list addresses", each)) return *err;
    return list;
}

namespace {
// Shared by adding and deleting, so both describe the address in the same way.
void putAddress(Message& m, int ifindex, const net::IpPrefix& address) {
    auto* ifa = m.extra<ifaddrmsg>();
    ifa->ifa_family = std::uint8_t(afOf(address.family()));
    ifa->ifa_prefixlen = std::uint8_t(address.bits());
    ifa->ifa_index = std::uint32_t(ifindex);
    // Skips duplicate address detection, which would otherwise hold a new IPv6 address back as
    // tentative for a while.
    ifa->ifa_flags = address.family() == net::Family::v6 ? IFA_F_NODAD : 0;
    const auto& bytes = address.address().bytes();
    // Both attributes carry the same address, meaning that there is no separate peer.
    mnl_attr_put(m.header, IFA_LOCAL, sizeOf(address.family()), bytes.data());
    mnl_attr_put(m.header, IFA_ADDRESS, sizeOf(address.family()), bytes.data());
}
// Tells whether a failed deletion means there was nothing left to delete. ENODEV belongs here
// because an interface takes its addresses and routes with it when it disappears. A success gives
// false, and the caller then returns it unchanged.
bool gone(const Status& s) {
    return s && (s->has(ENOENT) || s->has(ESRCH) || s->has(EADDRNOTAVAIL) || s->has(ENODEV));
}
}  // namespace

Status Netlink::addAddress(int ifindex, const net::IpPrefix& address) {
    Message m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
    putAddress(m, ifindex, address);
    return _socket->exchange(m, "add address " + address.toString());
}

Status Netlink::deleteAddress(int ifindex, const net::IpPrefix& address) {
    Message m(RTM_DELADDR, 0);
    putAddress(m, ifindex, address);
    Status s = _socket->exchange(m, "remove address " + address.toString());
    return gone(s) ? Status{} : s;
}

Result<std::vector<Route>> Netlink::routes(net::Family family, std::uint32_t table) {
    Message m(RTM_GETROUTE, NLM_F_DUMP);
    m.extra<rtmsg>()->rtm_family = std::uint8_t(afOf(family));
    std::vector<Route> list;
    auto each = [&](const void* message) {
        std::optional<Route> r = messages::route(message);
        // The table is compared here, after messages::route has settled it from the header or
        // RTA_TABLE, so routes of other tables in the dump are dropped.
        if (r && r->destination.family() == family && r->table == table) list.push_back(*r);
    };
    if (auto err = _socket->exchange(m, "list routes", each)) return *err;
    return list;
}

namespace {
void putRoute(Message& m, const Route& route, bool adding) {
    auto* rt = m.extra<rtmsg>();
    rt->rtm_family = std::uint8_t(afOf(route.destination.family()));
    rt->rtm_dst_len = std::uint8_t(route.destination.bits());
    // The header field holds 8 bits: table 254 fits, while 1000 would be cut to 232 and is sent as
    // unspecified. RTA_TABLE below carries the full number in both cases.
    rt->rtm_table = route.table < 256 ? std::uint8_t(route.table) : std::uint8_t(RT_TABLE_UNSPEC);
    rt->rtm_protocol = adding ? RTPROT_STATIC : RTPROT_UNSPEC;
    // Added routes have no gateway, hence link scope. For a deletion, the unspecified protocol and
    // the "nowhere" scope act as wildcards, so an IPv4 route is found whatever protocol or scope
    // it was installed with.
    rt->rtm_scope = adding ? RT_SCOPE_LINK : RT_SCOPE_NOWHERE;
    rt->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(m.header, RTA_TABLE, route.table);
    // A prefix length of 0 is the default route, which is expressed by leaving the destination
    // out.
    if (route.destination.bits() > 0)
        mnl_attr_put(m.header, RTA_DST, sizeOf(route.destination.family()), route.destination.address().bytes().data());
    mnl_attr_put_u32(m.header, RTA_OIF, std::uint32_t(route.ifindex));
    mnl_attr_put_u32(m.header, RTA_PRIORITY, route.metric);
}
}  // namespace

Status Netlink::addRoute(const Route& route) {
    Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE);
    putRoute(m, route, true);
    return _socket->exchange(m, "add route " + route.destination.toString());
}

Status Netlink::deleteRoute(const Route& route) {
    Message m(RTM_DELROUTE, 0);
    putRoute(m, route, false);
    Status s = _socket->exchange(m, "remove route " + route.destination.toString());
    return gone(s) ? Status{} : s;
}

Result<std::vector<Rule>> Netlink::rules(net::Family family) {
    Message m(RTM_GETRULE, NLM_F_DUMP);
    m.extra<fib_rule_hdr>()->family = std::uint8_t(afOf(family));
    std::vector<Rule> list;
    auto each = [&](const void* message) {
        if (auto r = messages::rule(message); r && r->family == family) list.push_back(*r);
    };
    if (auto err = _socket->exchange(m, "list routing rules", each)) return *err;
    return list;
}

namespace {
// Used for both adding and deleting, so a rule is removed by the same selectors that it was added
// with.
void putRule(Message& m, const Rule& rule) {
    auto* h = m.extra<fib_rule_hdr>();
    h->family = std::uint8_t(afOf(rule.family));
    h->action = FR_ACT_TO_TBL;
    h->table = rule.table < 256 ? std::uint8_t(rule.table) : std::uint8_t(RT_TABLE_UNSPEC);
    if (rule.invertMark) h->flags |= FIB_RULE_INVERT;
    mnl_attr_put_u32(m.header, FRA_PRIORITY, rule.priority);
    mnl_attr_put_u32(m.header, FRA_TABLE, rule.table);
    // A mark of 0 means that the rule does not look at marks. Otherwise the full mask makes the
    // kernel compare all 32 bits.
    if (rule.fwmark) {
        mnl_attr_put_u32(m.header, FRA_FWMARK, rule.fwmark);
        mnl_attr_put_u32(m.header, FRA_FWMASK, 0xFFFFFFFF);
    }
    // Zero is a real value here: it ignores default routes (/0) found in the table but keeps
    // longer prefixes. Only a negative number leaves the attribute out.
    if (rule.suppressPrefixLength >= 0) mnl_attr_put_u32(m.header, FRA_SUPPRESS_PREFIXLEN, std::uint32_t(rule.suppressPrefixLength));
}
std::string ruleText(const Rule& rule) { return "routing rule " + std::to_string(rule.priority); }
}  // namespace

Status Netlink::addRule(const Rule& rule) {
    Message m(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
    putRule(m, rule);
    Status s = _socket->exchange(m, "add " + ruleText(rule));
    // The exclusive flag makes the kernel refuse a duplicate instead of adding a second copy, and
    // that refusal counts as success, so adding can be repeated.
    return s && s->has(EEXIST) ? Status{} : s;
}

Status Netlink::deleteRule(const Rule& rule) {
    Message m(RTM_DELRULE, 0);
    putRule(m, rule);
    Status s = _socket->exchange(m, "remove " + ruleText(rule));
    return gone(s) ? Status{} : s;
}

// Routes and links are read in separate exchanges, so the answer is a snapshot that may already
// have changed when the caller uses it.
Result<std::optional<int>> Netlink::defaultRouteInterface(net::Family family, int exceptIfindex) {
    Result<std::vector<Route>> all = routes(family, kMainTable);
    if (!all) return all.error();
    std::optional<Route> best;
    for (const Route& r : *all) {
        // Index 0 means that the message named no single outgoing interface, as with a multipath
        // route.
        if (r.destination.bits() != 0 || r.ifindex == 0 || r.ifindex == exceptIfindex) continue;
        Result<Link> l = link(r.ifindex);
        // An interface can vanish after the routes were listed; its route is passed over rather
        // than failing the whole search.
        if (!l || !l->up) continue;
        // The strict comparison keeps the first of equals: with metrics 100, 50 and 50, the second
        // route wins.
        if (!best || r.metric < best->metric) best = r;
    }
    if (!best) return std::optional<int>{};
    return std::optional<int>{best->ifindex};
}

namespace {

// Owns the socket, the stop descriptor and the thread. The callback runs on that thread, so it
// must not destroy the watcher: the thread would have to join itself.
class WatcherImpl : public Watcher {
public:
    WatcherImpl(mnl_socket* nl, int stopFd, Callback callback)
        : _nl(nl), _stopFd(stopFd), _callback(std::move(callback)), _thread([this] { loop(); }) {}
    ~WatcherImpl() override {
        std::uint64_t one = 1;
        // Makes the descriptor readable, which wakes the poll. Nobody reads it back, so the signal
        // is still there if the thread is busy in a callback at this moment.
        [[maybe_unused]] ssize_t n = ::write(_stopFd, &one, sizeof one);
        // The join comes before the closes because the loop uses both descriptors until it
        // returns.
        _thread.join();
        mnl_socket_close(_nl);
        ::close(_stopFd);
    }

private:
    void loop() {
        alignas(nlmsghdr) char buffer[32768];
        while (true) {
            pollfd fds[2] = {{mnl_socket_get_fd(_nl), POLLIN, 0}, {_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the socket, so a stop request wins over notifications that are still
            // queued.
            if (fds[1].revents) return;
            ssize_t received = mnl_socket_recvfrom(_nl, buffer, sizeof buffer);
            if (received < 0) {
                if (errno == ENOBUFS) continue;  // missed some: later messages still count
                return;
            }
            messages::forEach({reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(received)},
                              [this](const void* message) { deliver(message); });
        }
    }

    // Decodes one message and calls the callback at most once. Other kinds and messages that a
    // reader refuses, such as non-unicast routes, are dropped. Routes of all tables get through,
    // so the callback has to look at the table itself.
    void deliver(const void* message) {
        Notification note;
        const messages::Kind kind = messages::header(message).kind;
        switch (kind) {
            case messages::Kind::newLink:
            case messages::Kind::deletedLink: {
                std::optional<Link> link = messages::link(message);
                if (!link) return;
                note.kind = Notification::Kind::link;
                note.present = kind == messages::Kind::newLink;
                note.link = *link;
                break;
            }
            case messages::Kind::newRoute:
            case messages::Kind::deletedRoute: {
                std::optional<Route> route = messages::route(message);
                if (!route) return;
                note.kind = Notification::Kind::route;
                note.present = kind == messages::Kind::newRoute;
                note.route = *route;
                break;
            }
            default: return;
        }
        _callback(note);
    }

    mnl_socket* _nl;
    int _stopFd;
    Callback _callback;
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses the three fields above.
    std::thread _thread;
};

}  // namespace

// Notifications can arrive before this returns, so whatever the callback uses must be ready
// beforehand. With no topic chosen the thread just waits to be stopped.
Result<std::unique_ptr<Watcher>> Watcher::start(Topics topics, Callback callback) {
    unsigned groups = (topics.links ? RTMGRP_LINK : 0) | (topics.routesV4 ? RTMGRP_IPV4_ROUTE : 0) |
                      (topics.routesV6 ? RTMGRP_IPV6_ROUTE : 0);
    mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!nl) return sys::posixError("open a routing netlink socket", errno);
    int stopFd = -1;
    if (mnl_socket_bind(nl, groups, MNL_SOCKET_AUTOPID) < 0 || (stopFd = ::eventfd(0, EFD_CLOEXEC)) < 0) {
        // Closing the socket may overwrite errno, so the cause is saved first.
        int e = errno;
        mnl_socket_close(nl);
        return sys::posixError("listen for network changes", e);
    }
    return std::unique_ptr<Watcher>(new WatcherImpl(nl, stopFd, std::move(callback)));
}

}  // namespace halvex::tunnel::rtnl
