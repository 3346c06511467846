#pragma once
// Readers of routing netlink messages: links, addresses, routes, rules and error answers,
// one whole message each (header included), kept apart from the socket so that they can be
// held to any bytes. Every reader checks the lengths it relies on and refuses (nothing, or
// a generic error) rather than reading past a message.
//
// `message` points at a message that `forEach` handed out, or that the kernel's socket
// delivered in a buffer aligned for the netlink header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sys/error.h"
#include "service/net/ip.h"
#include "service/wgtunnel/netlink/rtnetlink.h"

namespace halvex::tunnel::rtnl::messages {

// The messages of one received datagram, in order, up to the first incomplete one.
// `datagram` must be aligned for the netlink header.
void forEach(std::span<const std::uint8_t> datagram, const std::function<void(const void* message)>& each);

enum class Kind { done, error, newLink, deletedLink, newRoute, deletedRoute, other };

// The header fields the exchange loop and the watcher need.
struct Header {
    Kind kind = Kind::other;
    std::uint32_t sequence = 0;
    std::uint32_t portId = 0;
};
Header header(const void* message);

std::optional<Link> link(const void* message);
std::optional<Route> route(const void* message);  // unicast IPv4/IPv6 routes only

struct Address {
    int ifindex = 0;
    net::IpPrefix prefix;
};
std::optional<Address> address(const void* message);

std::optional<Rule> rule(const void* message);  // "go to table" rules only

// The outcome an error answer carries for the request `what`: nothing for an
// acknowledgement, else an error with the kernel's explanation when it gave one.
Status error(const void* message, const std::string& what);

}  // namespace halvex::tunnel::rtnl::messages
