/*
 * Reads and changes links, addresses, routes and policy rules over the kernel's routing netlink
 * interface, and reports changes to links and routes as they happen. A request method builds a
 * Message, appends the fixed header for its type and then the attributes, and hands it to
 * Socket::exchange, which sends it and passes data answers to a callback that collects the result.
 * Requests made on one Netlink share a socket and a sequence counter behind a mutex. A watcher has
 * its own socket and thread, so notifications never mix with answers.
 */
#include "winsvc/wgtunnel/netlink/rtnetlink.h"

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

namespace halvex::tunnel::rtnl {
namespace {

// The attributes of a message after its fixed header of `offset` bytes.
template <typename F>
void forEachAttribute(const nlmsghdr* nlh, std::size_t offset, F each) {
    // The tail comes from the length in the message header. mnl_attr_ok checks the bytes left
    // before an attribute is read, so a truncated one ends the walk.
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, offset));
         mnl_attr_ok(attr, int(tail - reinterpret_cast<const char*>(attr))); attr = mnl_attr_next(attr))
        each(attr);
}

int afOf(net::Family family) { return family == net::Family::v4 ? AF_INET : AF_INET6; }
std::size_t sizeOf(net::Family family) { return family == net::Family::v4 ? 4 : 16; }

// The payload length must match the family, 4 or 16 bytes, before the bytes are read; otherwise
// the attribute counts as absent.
std::optional<net::IpAddress> addressFrom(const nlattr* attr, int af) {
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
    if (af == AF_INET && mnl_attr_get_payload_len(attr) == 4) return net::IpAddress::v4({p[0], p[1], p[2], p[3]});
    if (af == AF_INET6 && mnl_attr_get_payload_len(attr) == 16) {
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), p, 16);
        return net::IpAddress::v6(b);
    }
    return std::nullopt;
}

// One request's buffer and header.
struct Message {
    alignas(nlmsghdr) char buffer[8192]{};
    // Points into this object's own buffer, so a copied Message would still write to the
    // original's. Pass it by reference.
    nlmsghdr* header;
    Message(std::uint16_t type, std::uint16_t flags) {
        header = mnl_nlmsg_put_header(buffer);
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | flags;
    }
    template <typename T>
    T* extra() {
        // Appends zeroed space at the current end of the message, so it must be called before
        // attributes are put. Fields a caller does not set stay 0.
        return static_cast<T*>(mnl_nlmsg_put_extra_header(header, sizeof(T)));
    }
};

Link linkFrom(const nlmsghdr* nlh) {
    const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
    Link link;
    link.ifindex = ifi->ifi_index;
    // IFF_UP is the administrative setting that setLinkUp changes; IFF_RUNNING is the operational
    // state the kernel reports.
    link.up = ifi->ifi_flags & IFF_UP;
    link.running = ifi->ifi_flags & IFF_RUNNING;
    forEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == IFLA_IFNAME) link.name = mnl_attr_get_str(attr);
        if (mnl_attr_get_type(attr) == IFLA_MTU) link.mtu = mnl_attr_get_u32(attr);
    });
    return link;
}

// A unicast route message as a Route; nothing for other kinds of routes.
std::optional<Route> routeFrom(const nlmsghdr* nlh) {
    const auto* rt = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
    if ((rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6) || rt->rtm_type != RTN_UNICAST) return std::nullopt;
    Route r;
    // The header's table field has only 8 bits. An RTA_TABLE attribute, when present, overrides it
    // below with the full 32-bit number.
    r.table = rt->rtm_table;
    std::optional<net::IpAddress> destination;
    forEachAttribute(nlh, sizeof(rtmsg), [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
            case RTA_DST: destination = addressFrom(attr, rt->rtm_family); break;
            case RTA_OIF: r.ifindex = int(mnl_attr_get_u32(attr)); break;
            case RTA_PRIORITY: r.metric = mnl_attr_get_u32(attr); break;
            case RTA_TABLE: r.table = mnl_attr_get_u32(attr); break;
        }
    });
    net::IpAddress any = rt->rtm_family == AF_INET ? net::IpAddress() : net::IpAddress::v6({});
    auto p = net::IpPrefix::make(destination.value_or(any), rt->rtm_dst_len);
    if (!p) return std::nullopt;
    r.destination = *p;
    return r;
}

}  // namespace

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
    Status exchange(Message& m, const std::string& what, const std::function<void(const nlmsghdr*)>& each = {}) {
        // Held until the last answer is read, because another thread receiving on this socket
        // could take answers meant for this request. `each` runs under the lock, so it must not
        // start another exchange on the same Netlink: the mutex is not recursive and that would
        // deadlock.
        std::lock_guard lock(mutex);
        // Makes a request that is not a dump finish with an NLMSG_ERROR message even on success;
        // without it the loop below would wait for an end that never comes. Dumps finish with
        // NLMSG_DONE.
        m.header->nlmsg_flags |= NLM_F_ACK;
        m.header->nlmsg_seq = ++sequence;
        if (mnl_socket_sendto(nl, m.header, m.header->nlmsg_len) < 0) return sys::posixError(what, errno);

        alignas(nlmsghdr) char buffer[32768];
        while (true) {
            ssize_t received = mnl_socket_recvfrom(nl, buffer, sizeof buffer);
            if (received < 0) return sys::posixError(what, errno);
            int n = int(received);
            for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer); mnl_nlmsg_ok(nlh, n);
                 nlh = mnl_nlmsg_next(nlh, &n)) {
                // Skips answers to an earlier sequence number, such as those left in the socket
                // when a previous exchange returned early on an error.
                if (nlh->nlmsg_seq != m.header->nlmsg_seq || nlh->nlmsg_pid != portId) continue;
                if (nlh->nlmsg_type == NLMSG_DONE) return {};
                if (nlh->nlmsg_type == NLMSG_ERROR) return errorOf(nlh, what);
                if (each) each(nlh);
            }
        }
    }

    static Status errorOf(const nlmsghdr* nlh, const std::string& what) {
        const auto* err = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
        // An acknowledgement is an error message with code 0. Failures carry a negative errno, so
        // -17 becomes 17 (EEXIST), which callers can test for.
        if (err->error == 0) return {};
        const int code = -err->error;
        // The kernel's own explanation, when it gave one (extended acknowledgement).
        if (nlh->nlmsg_flags & NLM_F_ACK_TLVS) {
            // Explanatory attributes follow the echoed request. A capped reply echoes only its
            // header, already part of nlmsgerr (20 bytes). Otherwise the request's payload comes
            // in between: for a 32-byte request that is 32 - 16 = 16 bytes, so the attributes
            // start at offset 36.
            const std::size_t offset = sizeof(nlmsgerr) + ((nlh->nlmsg_flags & NLM_F_CAPPED)
                                                              ? 0
                                                              : err->msg.nlmsg_len - sizeof(nlmsghdr));
            std::string kernelText;
            forEachAttribute(nlh, offset, [&](const nlattr* attr) {
                if (mnl_attr_get_type(attr) == NLMSGERR_ATTR_MSG) kernelText = mnl_attr_get_str(attr);
            });
            if (!kernelText.empty())
                return Error(what + ": " + kernelText + " (" + std::strerror(code) + ")", std::uint32_t(code));
        }
        return sys::posixError(what, code);
    }
};

Result<std::unique_ptr<Netlink>> Netlink::open() {
    auto socket = std::make_unique<Socket>();
    socket->nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!socket->nl) return sys::posixError("open a routing netlink socket", errno);
    int on = 1;
    // Both options only improve error reports, so their results are ignored. errorOf looks at the
    // flags of each reply and works with or without them.
    mnl_socket_setsockopt(socket->nl, NETLINK_EXT_ACK, &on, sizeof on);
    mnl_socket_setsockopt(socket->nl, NETLINK_CAP_ACK, &on, sizeof on);
    if (mnl_socket_bind(socket->nl, 0, MNL_SOCKET_AUTOPID) < 0) return sys::posixError("bind a routing netlink socket", errno);
    // The kernel picks the port id during the bind, so it can be read only afterwards. exchange
    // compares it with the id in the answers.
    socket->portId = mnl_socket_get_portid(socket->nl);
    return std::unique_ptr<Netlink>(new Netlink(std::move(socket)));
}

Netlink::Netlink(std::unique_ptr<Socket> socket) : _socket(std::move(socket)) {}
Netlink::~Netlink() = default;

Result<std::vector<Link>> Netlink::links() {
    Message m(RTM_GETLINK, NLM_F_DUMP);
    m.extra<ifinfomsg>();
    std::vector<Link> list;
    if (auto err = _socket->exchange(m, "list interfaces", [&](const nlmsghdr* nlh) { list.push_back(linkFrom(nlh)); }))
        return *err;
    return list;
}

Result<Link> Netlink::link(int ifindex) {
    Message m(RTM_GETLINK, 0);
    // Without the dump flag the kernel answers for this one index, and an unknown index comes back
    // as an error instead of an empty Link.
    m.extra<ifinfomsg>()->ifi_index = ifindex;
    Link found;
    const std::string what = "read interface " + std::to_string(ifindex);
    if (auto err = _socket->exchange(m, what, [&](const nlmsghdr* nlh) { found = linkFrom(nlh); })) return *err;
    return found;
}

Result<Link> Netlink::linkByName(const std::string& name) {
    Message m(RTM_GETLINK, 0);
    m.extra<ifinfomsg>();
    mnl_attr_put_strz(m.header, IFLA_IFNAME, name.c_str());
    Link found;
    if (auto err = _socket->exchange(m, "find interface " + name, [&](const nlmsghdr* nlh) { found = linkFrom(nlh); }))
        return *err;
    return found;
}

Status Netlink::setLinkUp(int ifindex, bool up) {
    Message m(RTM_NEWLINK, 0);
    auto* ifi = m.extra<ifinfomsg>();
    ifi->ifi_index = ifindex;
    // The change mask limits the request to IFF_UP, so the interface's other flags keep their
    // values.
    ifi->ifi_change = IFF_UP;
    ifi->ifi_flags = up ? IFF_UP : 0;
    return _socket->exchange(m, std::string("set interface ") + std::to_string(ifindex) + (up ? " up" : " down"));
}

Status Netlink::setMtu(int ifindex, std::uint32_t mtu) {
    Message m(RTM_NEWLINK, 0);
    // Flags and change mask both stay 0, which tells the kernel to leave the link's flags alone
    // and apply just the MTU.
    m.extra<ifinfomsg>()->ifi_index = ifindex;
    mnl_attr_put_u32(m.header, IFLA_MTU, mtu);
    return _socket->exchange(m, "set the MTU of interface " + std::to_string(ifindex) + " to " + std::to_string(mtu));
}

Result<std::vector<net::IpPrefix>> Netlink::addresses(int ifindex, net::Family family) {
    Message m(RTM_GETADDR, NLM_F_DUMP);
    m.extra<ifaddrmsg>()->ifa_family = std::uint8_t(afOf(family));
    std::vector<net::IpPrefix> list;
    auto each = [&](const nlmsghdr* nlh) {
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
        // The dump can contain addresses of other interfaces, since the request names only a
        // family, so the index is checked here.
        if (int(ifa->ifa_index) != ifindex || ifa->ifa_family != afOf(family)) return;
        std::optional<net::IpAddress> local, address;
        forEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
            if (mnl_attr_get_type(attr) == IFA_LOCAL) local = addressFrom(attr, ifa->ifa_family);
            if (mnl_attr_get_type(attr) == IFA_ADDRESS) address = addressFrom(attr, ifa->ifa_family);
        });
        // On a point-to-point IPv4 link IFA_ADDRESS is the peer and IFA_LOCAL the interface's own
        // address, so local wins. IPv6 addresses without a peer carry only IFA_ADDRESS.
        auto a = local ? local : address;
        if (a)
            if (auto p = net::IpPrefix::make(*a, ifa->ifa_prefixlen)) list.push_back(*p);
    };
    if (auto err = _socket->exchange(m, "list addresses", each)) return *err;
    return list;
}

namespace {
void putAddress(Message& m, int ifindex, const net::IpPrefix& address) {
    auto* ifa = m.extra<ifaddrmsg>();
    ifa->ifa_family = std::uint8_t(afOf(address.family()));
    ifa->ifa_prefixlen = std::uint8_t(address.bits());
    ifa->ifa_index = std::uint32_t(ifindex);
    // Skips duplicate address detection, so an IPv6 address is usable at once instead of staying
    // tentative for a while.
    ifa->ifa_flags = address.family() == net::Family::v6 ? IFA_F_NODAD : 0;
    const auto& bytes = address.address().bytes();
    // Local and peer attributes get the same bytes, which means an ordinary address with no
    // separate peer.
    mnl_attr_put(m.header, IFA_LOCAL, sizeOf(address.family()), bytes.data());
    mnl_attr_put(m.header, IFA_ADDRESS, sizeOf(address.family()), bytes.data());
}
// True for errors that mean the object, or its interface, no longer exists. The delete methods
// turn these into success, so removing something twice is harmless. A successful Status holds no
// error and gives false.
bool gone(const Status& s) {
    return s && (s->has(ENOENT) || s->has(ESRCH) || s->has(EADDRNOTAVAIL) || s->has(ENODEV));
}
}  // namespace

Status Netlink::addAddress(int ifindex, const net::IpPrefix& address) {
    // Create with replace lets an address that is already present be set again without failing
    // with EEXIST.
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
    auto each = [&](const nlmsghdr* nlh) {
        std::optional<Route> r = routeFrom(nlh);
        // The request names no table, so routes of other tables are dropped here, after routeFrom
        // has worked out the full table number.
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
    // Numbers from 256 up do not fit the 8-bit field and travel only in RTA_TABLE. Table 254 is
    // written in both places; table 1000 leaves RT_TABLE_UNSPEC here.
    rt->rtm_table = route.table < 256 ? std::uint8_t(route.table) : std::uint8_t(RT_TABLE_UNSPEC);
    // When deleting, an unspecified protocol and the scope "nowhere" act as wildcards, so a route
    // is found whatever protocol or scope it was created with. When adding, link scope fits a
    // route that has an interface but no gateway.
    rt->rtm_protocol = adding ? RTPROT_STATIC : RTPROT_UNSPEC;
    rt->rtm_scope = adding ? RT_SCOPE_LINK : RT_SCOPE_NOWHERE;
    rt->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(m.header, RTA_TABLE, route.table);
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
    auto each = [&](const nlmsghdr* nlh) {
        const auto* h = static_cast<const fib_rule_hdr*>(mnl_nlmsg_get_payload(nlh));
        // Rules with other actions, such as blackhole or unreachable, have no table to look up and
        // are left out.
        if (h->family != afOf(family) || h->action != FR_ACT_TO_TBL) return;
        Rule r;
        r.family = family;
        r.table = h->table;
        r.invertMark = h->flags & FIB_RULE_INVERT;
        forEachAttribute(nlh, sizeof(fib_rule_hdr), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
                case FRA_PRIORITY: r.priority = mnl_attr_get_u32(attr); break;
                case FRA_TABLE: r.table = mnl_attr_get_u32(attr); break;
                case FRA_FWMARK: r.fwmark = mnl_attr_get_u32(attr); break;
                // The kernel reports "no suppression" as 0xFFFFFFFF, which reads as -1 in a signed
                // int.
                case FRA_SUPPRESS_PREFIXLEN: r.suppressPrefixLength = int(mnl_attr_get_u32(attr)); break;
            }
        });
        if (r.suppressPrefixLength == -1 || r.suppressPrefixLength == int(0xFFFFFFFF)) r.suppressPrefixLength = -1;
        list.push_back(r);
    };
    if (auto err = _socket->exchange(m, "list routing rules", each)) return *err;
    return list;
}

namespace {
void putRule(Message& m, const Rule& rule) {
    auto* h = m.extra<fib_rule_hdr>();
    h->family = std::uint8_t(afOf(rule.family));
    h->action = FR_ACT_TO_TBL;
    h->table = rule.table < 256 ? std::uint8_t(rule.table) : std::uint8_t(RT_TABLE_UNSPEC);
    // Inverts the match: with a mark set, the rule applies to packets that do not carry it.
    if (rule.invertMark) h->flags |= FIB_RULE_INVERT;
    mnl_attr_put_u32(m.header, FRA_PRIORITY, rule.priority);
    mnl_attr_put_u32(m.header, FRA_TABLE, rule.table);
    // Mark 0 stands for no mark condition. Otherwise the full mask makes all 32 bits count in the
    // comparison.
    if (rule.fwmark) {
        mnl_attr_put_u32(m.header, FRA_FWMARK, rule.fwmark);
        mnl_attr_put_u32(m.header, FRA_FWMASK, 0xFFFFFFFF);
    }
    // 0 is a real setting, so the test is not for nonzero: it makes the rule ignore a default
    // route found in its table while longer prefixes still apply.
    if (rule.suppressPrefixLength >= 0) mnl_attr_put_u32(m.header, FRA_SUPPRESS_PREFIXLEN, std::uint32_t(rule.suppressPrefixLength));
}
std::string ruleText(const Rule& rule) { return "routing rule " + std::to_string(rule.priority); }
}  // namespace

Status Netlink::addRule(const Rule& rule) {
    // Without NLM_F_EXCL the kernel could store the same rule twice. With it a repeat fails with
    // EEXIST, which is reported below as success.
    Message m(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
    putRule(m, rule);
    Status s = _socket->exchange(m, "add " + ruleText(rule));
    return s && s->has(EEXIST) ? Status{} : s;
}

Status Netlink::deleteRule(const Rule& rule) {
    Message m(RTM_DELRULE, 0);
    putRule(m, rule);
    Status s = _socket->exchange(m, "remove " + ruleText(rule));
    return gone(s) ? Status{} : s;
}

// Picks the usable default route with the lowest metric in kMainTable, leaving out
// `exceptIfindex`. Metrics 600 and 100 give the interface with 100, and on a tie the first one
// listed stays. Finding none is a success with an empty optional; only a failed route listing is
// an error.
Result<std::optional<int>> Netlink::defaultRouteInterface(net::Family family, int exceptIfindex) {
    Result<std::vector<Route>> all = routes(family, kMainTable);
    if (!all) return all.error();
    std::optional<Route> best;
    for (const Route& r : *all) {
        if (r.destination.bits() != 0 || r.ifindex == 0 || r.ifindex == exceptIfindex) continue;
        // Asked after routes() has returned and released the socket's mutex. An interface that has
        // vanished since the listing gives an error here and is passed over.
        Result<Link> l = link(r.ifindex);
        if (!l || !l->up) continue;
        if (!best || r.metric < best->metric) best = r;
    }
    if (!best) return std::optional<int>{};
    return std::optional<int>{best->ifindex};
}

namespace {

class WatcherImpl : public Watcher {
public:
    // Takes ownership of the socket and the event descriptor; the destructor closes both. The loop
    // starts running during construction, so the callback may be called before start() has
    // returned.
    WatcherImpl(mnl_socket* nl, int stopFd, Callback callback)
        : _nl(nl), _stopFd(stopFd), _callback(std::move(callback)), _thread([this] { loop(); }) {}
    // Writing to the event descriptor wakes the blocked poll. The join must come before the
    // closes, or the loop could use a closed or reused descriptor. It also waits for a callback in
    // progress, so the watcher must not be destroyed from inside its own callback: the thread
    // would be joining itself.
    ~WatcherImpl() override {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(_stopFd, &one, sizeof one);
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
            // Stop is checked before the socket, so waiting notifications do not delay shutdown.
            if (fds[1].revents) return;
            ssize_t received = mnl_socket_recvfrom(_nl, buffer, sizeof buffer);
            if (received < 0) {
                if (errno == ENOBUFS) continue;  // missed some: later messages still count
                return;
            }
            int n = int(received);
            for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer); mnl_nlmsg_ok(nlh, n);
                 nlh = mnl_nlmsg_next(nlh, &n))
                deliver(nlh);
        }
    }

    // Runs on the watcher's thread, so the callback must do its own locking for state it shares
    // with other threads. Routes that routeFrom rejects, such as multicast ones, and other message
    // types cause no call.
    void deliver(const nlmsghdr* nlh) {
        Notification note;
        switch (nlh->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                note.kind = Notification::Kind::link;
                note.present = nlh->nlmsg_type == RTM_NEWLINK;
                note.link = linkFrom(nlh);
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE: {
                std::optional<Route> route = routeFrom(nlh);
                if (!route) return;
                note.kind = Notification::Kind::route;
                note.present = nlh->nlmsg_type == RTM_NEWROUTE;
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
    // Declared last because members are initialised in this order: the thread uses the three above
    // as soon as it starts.
    std::thread _thread;
};

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::start(Topics topics, Callback callback) {
    // The topics become multicast groups for the bind. With none chosen the socket joins no group
    // and receives no change messages.
    unsigned groups = (topics.links ? RTMGRP_LINK : 0) | (topics.routesV4 ? RTMGRP_IPV4_ROUTE : 0) |
                      (topics.routesV6 ? RTMGRP_IPV6_ROUTE : 0);
    mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!nl) return sys::posixError("open a routing netlink socket", errno);
    int stopFd = -1;
    if (mnl_socket_bind(nl, groups, MNL_SOCKET_AUTOPID) < 0 || (stopFd = ::eventfd(0, EFD_CLOEXEC)) < 0) {
        // Saved first because closing the socket may overwrite errno. The event descriptor is
        // created last in the condition, so on failure only the socket needs closing.
        int e = errno;
        mnl_socket_close(nl);
        return sys::posixError("listen for network changes", e);
    }
    return std::unique_ptr<Watcher>(new WatcherImpl(nl, stopFd, std::move(callback)));
}

}  // namespace halvex::tunnel::rtnl
