/*
 * Turns raw routing netlink messages into the plain structs of the client, through libmnl. A
 * datagram is first cut into whole messages by forEach, header tells the caller what each one is,
 * and the caller then picks the reader for that kind. The readers share one shape: check the fixed
 * header, take its fields, then let the attributes refine them. No state is kept between calls,
 * and the results are copies that outlive the receive buffer.
 */
#include "service/wgtunnel/netlink/messages.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "sys/posix_error_linux.h"

namespace halvex::tunnel::rtnl::messages {
namespace {

const nlmsghdr* asHeader(const void* message) { return static_cast<const nlmsghdr*>(message); }

// The fixed header after the netlink header, when the message is long enough to hold it.
template <typename T>
const T* fixedHeader(const nlmsghdr* nlh) {
    // The payload length is the message length minus the 16-byte netlink header, so the message
    // must be at least that long; forEach hands out nothing shorter. An rtmsg takes 12 bytes,
    // which makes 28 the shortest route message accepted.
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(T)) return nullptr;
    return static_cast<const T*>(mnl_nlmsg_get_payload(nlh));
}

// The attributes of a message after its fixed header of `offset` bytes.
template <typename F>
void forEachAttribute(const nlmsghdr* nlh, std::size_t offset, F each) {
    // An offset past the payload would start the walk beyond the message. The offset may come from
    // the message itself, as in error().
    if (offset > mnl_nlmsg_get_payload_len(nlh)) return;
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    // The remaining length is passed as a signed int because aligning the offset can put the start
    // slightly past the tail; a negative length then simply ends the walk. A malformed attribute
    // ends it too, and what was read before it is kept.
    for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, offset));
         mnl_attr_ok(attr, int(tail - reinterpret_cast<const char*>(attr))); attr = mnl_attr_next(attr))
        each(attr);
}

std::optional<std::uint32_t> u32Of(const nlattr* attr) {
    // Reading the value without this check could run past an attribute shorter than 4 bytes.
    if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0) return std::nullopt;
    return mnl_attr_get_u32(attr);
}

std::optional<std::string> stringOf(const nlattr* attr) {
    // The check requires a terminating zero inside the attribute, which is what lets the string be
    // built without a length.
    if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) < 0) return std::nullopt;
    return std::string(mnl_attr_get_str(attr));
}

// The length must fit the family of the fixed header: 16 bytes under AF_INET give nothing, not a
// shortened address.
std::optional<net::IpAddress> addressOf(const nlattr* attr, int af) {
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
    if (af == AF_INET && mnl_attr_get_payload_len(attr) == 4) return net::IpAddress::v4({p[0], p[1], p[2], p[3]});
    if (af == AF_INET6 && mnl_attr_get_payload_len(attr) == 16) {
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), p, 16);
        return net::IpAddress::v6(b);
    }
    return std::nullopt;
}

// Address and rule messages come out as other. The exchange loop still hands them on, since it
// singles out only done and error.
Kind kindOf(std::uint16_t type) {
    switch (type) {
        case NLMSG_DONE: return Kind::done;
        case NLMSG_ERROR: return Kind::error;
        case RTM_NEWLINK: return Kind::newLink;
        case RTM_DELLINK: return Kind::deletedLink;
        case RTM_NEWROUTE: return Kind::newRoute;
        case RTM_DELROUTE: return Kind::deletedRoute;
        default: return Kind::other;
    }
}

}  // namespace

void forEach(std::span<const std::uint8_t> datagram, const std::function<void(const void* message)>& each) {
    // Walked by hand in size_t: the library's walk compares lengths as int, so a length
    // with the top bit set passes its check and the next step jumps out of the buffer.
    std::size_t offset = 0;
    // The offset never exceeds the size, so this subtraction cannot wrap.
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        const auto* nlh = reinterpret_cast<const nlmsghdr*>(datagram.data() + offset);
        const std::size_t length = nlh->nlmsg_len;
        // A length below the header size must stop the walk: zero, for one, would never advance
        // the offset.
        if (length < sizeof(nlmsghdr) || length > datagram.size() - offset) return;
        each(nlh);
        // Messages start on 4-byte boundaries, so a length of 21 advances by 24. The last message
        // may lack its padding; with only 21 bytes left the step is 21 and the loop ends.
        offset += std::min((length + 3) & ~std::size_t(3), datagram.size() - offset);
    }
}

Header header(const void* message) {
    const nlmsghdr* nlh = asHeader(message);
    return {kindOf(nlh->nlmsg_type), nlh->nlmsg_seq, nlh->nlmsg_pid};
}

std::optional<Link> link(const void* message) {
    const nlmsghdr* nlh = asHeader(message);
    const auto* ifi = fixedHeader<ifinfomsg>(nlh);
    if (!ifi) return std::nullopt;
    Link link;
    link.ifindex = ifi->ifi_index;
    link.up = ifi->ifi_flags & IFF_UP;
    link.running = ifi->ifi_flags & IFF_RUNNING;
    // A missing or malformed attribute leaves the default in place: an empty name, or an MTU of 0.
    forEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == IFLA_IFNAME) link.name = stringOf(attr).value_or(link.name);
        if (mnl_attr_get_type(attr) == IFLA_MTU) link.mtu = u32Of(attr).value_or(link.mtu);
    });
    return link;
}

std::optional<Route> route(const void* message) {
    const nlmsghdr* nlh = asHeader(message);
    const auto* rt = fixedHeader<rtmsg>(nlh);
    if (!rt || (rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6) || rt->rtm_type != RTN_UNICAST)
        return std::nullopt;
    Route r;
    // The header field has only 8 bits. RTA_TABLE, when present, replaces it below, so a table
    // such as 1000 is reported in full.
    r.table = rt->rtm_table;
    std::optional<net::IpAddress> destination;
    forEachAttribute(nlh, sizeof(rtmsg), [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
            case RTA_DST: destination = addressOf(attr, rt->rtm_family); break;
            case RTA_OIF: r.ifindex = int(u32Of(attr).value_or(std::uint32_t(r.ifindex))); break;
            case RTA_PRIORITY: r.metric = u32Of(attr).value_or(r.metric); break;
            case RTA_TABLE: r.table = u32Of(attr).value_or(r.table); break;
        }
    });
    // A default route comes without RTA_DST; the zero address of the family with length 0 then
    // stands for it.
    net::IpAddress any = rt->rtm_family == AF_INET ? net::IpAddress() : net::IpAddress::v6({});
    auto p = net::IpPrefix::make(destination.value_or(any), rt->rtm_dst_len);
    if (!p) return std::nullopt;
    r.destination = *p;
    return r;
}

std::optional<Address> address(const void* message) {
    const nlmsghdr* nlh = asHeader(message);
    const auto* ifa = fixedHeader<ifaddrmsg>(nlh);
    if (!ifa) return std::nullopt;
    std::optional<net::IpAddress> local, peer;
    forEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == IFA_LOCAL) local = addressOf(attr, ifa->ifa_family);
        if (mnl_attr_get_type(attr) == IFA_ADDRESS) peer = addressOf(attr, ifa->ifa_family);
    });
    // On a point-to-point link IFA_ADDRESS is the far end; IFA_LOCAL is always ours.
    const auto ours = local ? local : peer;
    if (!ours) return std::nullopt;
    auto prefix = net::IpPrefix::make(*ours, ifa->ifa_prefixlen);
    if (!prefix) return std::nullopt;
    return Address{int(ifa->ifa_index), *prefix};
}

std::optional<Rule> rule(const void* message) {
    const nlmsghdr* nlh = asHeader(message);
    const auto* h = fixedHeader<fib_rule_hdr>(nlh);
    if (!h || (h->family != AF_INET && h->family != AF_INET6) || h->action != FR_ACT_TO_TBL) return std::nullopt;
    Rule r;
    r.family = h->family == AF_INET ? net::Family::v4 : net::Family::v6;
    // As with routes, FRA_TABLE overrides this 8-bit field.
    r.table = h->table;
    r.invertMark = h->flags & FIB_RULE_INVERT;
    forEachAttribute(nlh, sizeof(fib_rule_hdr), [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
            case FRA_PRIORITY: r.priority = u32Of(attr).value_or(r.priority); break;
            case FRA_TABLE: r.table = u32Of(attr).value_or(r.table); break;
            case FRA_FWMARK: r.fwmark = u32Of(attr).value_or(r.fwmark); break;
            case FRA_SUPPRESS_PREFIXLEN:
                // The kernel says "none" with all bits set.
                if (auto length = u32Of(attr); length && *length <= 128) r.suppressPrefixLength = int(*length);
                break;
        }
    });
    return r;
}

Status error(const void* message, const std::string& what) {
    const nlmsghdr* nlh = asHeader(message);
    const auto* err = fixedHeader<nlmsgerr>(nlh);
    if (!err) return Error(what + ": the kernel's answer is cut short");
    if (err->error == 0) return {};
    // The kernel answers with negated error numbers, so -17 becomes code 17 (EEXIST). The range
    // check also keeps the negation below from overflowing.
    if (err->error > 0 || err->error < -4095) return Error(what + ": the kernel answered an unknown error");
    const int code = -err->error;
    // The kernel's own explanation, when it gave one (extended acknowledgement). Unless
    // capped, the error repeats the whole request before its attributes.
    if (nlh->nlmsg_flags & NLM_F_ACK_TLVS) {
        const bool capped = nlh->nlmsg_flags & NLM_F_CAPPED;
        // Example: a repeated request of 44 bytes adds 44 - 16 = 28, as nlmsgerr already holds its
        // header, so the attributes start 20 + 28 = 48 bytes into the payload. A stated length
        // below 16 would wrap the subtraction and counts as 0.
        const std::size_t request = capped || err->msg.nlmsg_len < sizeof(nlmsghdr) ? 0 : err->msg.nlmsg_len - sizeof(nlmsghdr);
        std::string kernelText;
        forEachAttribute(nlh, sizeof(nlmsgerr) + request, [&](const nlattr* attr) {
            if (mnl_attr_get_type(attr) == NLMSGERR_ATTR_MSG) kernelText = stringOf(attr).value_or(kernelText);
        });
        // The number goes along with the text because callers test it, for example to accept a
        // deletion of something already gone.
        if (!kernelText.empty())
            return Error(what + ": " + kernelText + " (" + std::strerror(code) + ")", std::uint32_t(code));
    }
    return sys::posixError(what, code);
}

}  // namespace halvex::tunnel::rtnl::messages
