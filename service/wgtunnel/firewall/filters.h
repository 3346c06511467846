#pragma once
// The kill switch as plain data: an ordered list of filters, each with its layer, weight,
// action and conditions. The rule builder (rules.h) produces it; a filter engine installs it
// (Windows Filtering Platform on Windows, an nftables table elsewhere) and the test engine
// evaluates packets against it.
//
// Matching follows the filtering platform: conditions on the same field are alternatives,
// conditions on different fields must all hold; among the filters that match a packet the
// one with the highest weight decides.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "service/net/ip.h"

namespace halvex::fw {

using net::Family;
using net::IpAddress;

// An IPv4 address as a 32-bit number in host order (a.b.c.d -> a<<24 | … | d).
std::uint32_t v4Number(const IpAddress& address);

// Where a filter sits: the authorisation layers for outbound connections and accepted inbound
// connections, per address family.
enum class Layer { ConnectV4, RecvAcceptV4, ConnectV6, RecvAcceptV6 };

enum class Direction { Outbound, Inbound };
Layer layerFor(Family family, Direction direction);
Family familyOf(Layer layer);

enum class Field {
    AppId,            // the application id of the process that owns the socket
    UserId,           // the security identity of that process, matched by a security descriptor
    Protocol,         // IP protocol number (8-bit)
    LocalAddress,
    RemoteAddress,
    LocalPort,        // 16-bit; for ICMP the platform carries the type here
    RemotePort,       // 16-bit; for ICMP the platform carries the code here
    IcmpType,         // 16-bit, same platform field as LocalPort
    IcmpCode,         // 16-bit, same platform field as RemotePort
    LocalInterface,   // interface LUID (64-bit); on Linux also an interface name
    Flags,            // connection flags (32-bit), e.g. loopback
};

enum class Match { Equal, FlagsAllSet };

// Values a condition compares with. The two identity markers are resolved by the engine:
// ThisExecutable is the application id of the running program, ServiceIdentity a security
// descriptor granting "match" to the running service's own service SID.
struct ThisExecutable {
    friend bool operator==(ThisExecutable, ThisExecutable) = default;
};
struct ServiceIdentity {
    friend bool operator==(ServiceIdentity, ServiceIdentity) = default;
};
struct V4AddressAndMask {
    std::uint32_t address = 0;  // host order
    std::uint32_t mask = 0;     // host order, prefix length's high bits set
    friend bool operator==(const V4AddressAndMask&, const V4AddressAndMask&) = default;
};
struct V6AddressAndPrefix {
    std::array<std::uint8_t, 16> address{};
    std::uint8_t prefixLength = 0;
    friend bool operator==(const V6AddressAndPrefix&, const V6AddressAndPrefix&) = default;
};
using Bytes16 = std::array<std::uint8_t, 16>;
// An interface by name, for a rule written before the interface exists (the tunnel's, in a
// block that outlives tunnels). nftables matches names; the filtering platform does not,
// and refuses such a filter.
struct InterfaceName {
    std::string name;
    friend bool operator==(const InterfaceName&, const InterfaceName&) = default;
};

using Value = std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, Bytes16,
                           V4AddressAndMask, V6AddressAndPrefix, ThisExecutable, ServiceIdentity, InterfaceName>;

struct Condition {
    Field field;
    Match match = Match::Equal;
    Value value;
    friend bool operator==(const Condition&, const Condition&) = default;
};

enum class Action { Permit, Block };

struct Filter {
    std::string displayName;
    Layer layer;
    std::uint8_t weight = 0;
    Action action = Action::Block;
    // A permit that filters of lower-priority sublayers cannot override ("hard permit").
    bool clearActionRight = false;
    std::vector<Condition> conditions;
};

// The mask with the prefix length's high bits set (0 for length 0).
std::uint32_t v4Mask(unsigned prefixLength);

// One filter per line with its conditions indented below; stable, for golden tests and logs.
std::string dump(const std::vector<Filter>& filters);

}  // namespace halvex::fw
