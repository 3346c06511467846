/*
 * Builds the filter lists for a tunnel and for the lockdown. Both public functions create a
 * Builder, call its methods one after another, each appending a group of filters, and end by
 * moving the list out with take(). The order of the calls is the order of installation, while
 * weights and hard permits settle which filter wins when several match. Most groups are made once
 * per family and direction; DHCP and neighbour discovery are spelled out singly, because their two
 * directions differ.
 */
#include "service/wgtunnel/firewall/rules.h"

#include <optional>
#include <string>

namespace halvex::fw {
namespace {

constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kIcmpV6 = 58;
constexpr std::uint32_t kLoopbackFlag = 1;

// Builds an address from its first two and last two 16-bit groups, high byte first; the four
// groups between stay zero. The seventh group comes last in the parameters because it is mostly
// zero: v6(0xff02, 0, 2, 1) is ff02::1:2.
constexpr Bytes16 v6(std::uint16_t g0, std::uint16_t g1, std::uint16_t g7, std::uint16_t g6 = 0) {
    Bytes16 b{};
    b[0] = std::uint8_t(g0 >> 8), b[1] = std::uint8_t(g0);
    b[2] = std::uint8_t(g1 >> 8), b[3] = std::uint8_t(g1);
    b[12] = std::uint8_t(g6 >> 8), b[13] = std::uint8_t(g6);
    b[14] = std::uint8_t(g7 >> 8), b[15] = std::uint8_t(g7);
    return b;
}

const Bytes16 kAllDhcpAgents = v6(0xff02, 0, 2, 1);   // ff02::1:2
const Bytes16 kAllDhcpServers = v6(0xff05, 0, 3, 1);  // ff05::1:3
const Bytes16 kAllRouters = v6(0xff02, 0, 2);         // ff02::2
const V6AddressAndPrefix kLinkLocal{v6(0xfe80, 0, 0), 10};

// Several conditions on one field are alternatives, while different fields must all match. The
// lists below rely on this when they name two protocols or several addresses.
Condition equal(Field field, Value value) { return Condition{field, Match::Equal, std::move(value)}; }
Condition protocol(std::uint8_t p) { return equal(Field::Protocol, p); }
Condition localPort(std::uint16_t p) { return equal(Field::LocalPort, p); }
Condition remotePort(std::uint16_t p) { return equal(Field::RemotePort, p); }

const char* familyTag(Family family) { return family == Family::v4 ? "(IPv4)" : "(IPv6)"; }
const char* ipTag(Family family) { return family == Family::v4 ? "IPv4" : "IPv6"; }
const char* directionWord(Direction d) { return d == Direction::Outbound ? "outbound" : "inbound"; }

constexpr Family kFamilies[] = {Family::v4, Family::v6};
constexpr Direction kDirections[] = {Direction::Outbound, Direction::Inbound};

// Collects filters in call order. It keeps a reference to the weights, so they must outlive it; a
// defaulted argument of the build functions lives long enough, since the Builder is gone before
// they return.
class Builder {
public:
    explicit Builder(const RuleWeights& weights) : _w(weights) {}

    void add(std::string name, Layer layer, std::uint8_t weight, Action action, std::vector<Condition> conditions,
             bool clearActionRight = false) {
        _filters.push_back(Filter{std::move(name), layer, weight, action, clearActionRight, std::move(conditions)});
    }

    // These are hard permits, so a block in another sublayer cannot overrule them. Program and
    // user must both match; the nftables text expresses the pair as one packet mark.
    void serviceRule() {
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Permit unrestricted ") + directionWord(d) + " traffic for WireGuard service " +
                        familyTag(family),
                    layerFor(family, d), _w.service, Action::Permit,
                    {equal(Field::AppId, ThisExecutable{}), equal(Field::UserId, ServiceIdentity{})},
                    /*clearActionRight=*/true);
    }

    // Blocks port 53 over UDP and TCP to everyone, then permits it to `servers` with a higher
    // weight. With one IPv4 server this adds four blocks and two permits.
    Status dnsRules(const std::vector<IpAddress>& servers) {
        // At equal weight a block is placed before a permit, so the servers would be cut off too.
        // The check comes before the first add, so a failure leaves no filters of this group
        // behind.
        if (_w.dnsAllow <= _w.dnsBlock) return Error("The allow weight must be greater than the deny weight");
        const std::vector<Condition> dns{remotePort(53), protocol(kUdp), protocol(kTcp)};
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Block DNS ") + directionWord(d) + " " + familyTag(family), layerFor(family, d),
                    _w.dnsBlock, Action::Block, dns);
        for (Family family : kFamilies) {
            std::vector<Condition> allow = dns;
            for (const IpAddress& server : servers) {
                if (server.family() != family) continue;
                // The value's type follows the layer: a 32-bit number for IPv4, 16 bytes for IPv6.
                if (family == Family::v4)
                    allow.push_back(equal(Field::RemoteAddress, v4Number(server)));
                else
                    allow.push_back(equal(Field::RemoteAddress, server.bytes()));
            }
            // A permit without an address would match port 53 on any host and, with its higher
            // weight, undo the block for this family.
            if (allow.size() == dns.size()) continue;  // no server of this family
            for (Direction d : kDirections)
                add(std::string("Allow DNS ") + directionWord(d) + " " + familyTag(family), layerFor(family, d),
                    _w.dnsAllow, Action::Permit, allow);
        }
        return {};
    }

    void loopback() {
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Permit ") + directionWord(d) + " on loopback " + familyTag(family),
                    layerFor(family, d), _w.loopback, Action::Permit,
                    {Condition{Field::Flags, Match::FlagsAllSet, kLoopbackFlag}});
    }

    // `tunnel` is either the interface's LUID or its name. The weight is a parameter because the
    // callers differ: by default 12 in the tunnel's own set, where the DNS block (14) must win,
    // and 15 in the lockdown's, where the tunnel must win over it.
    void tunnelInterface(Value tunnel, std::uint8_t weight, bool hard = false) {
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Permit ") + directionWord(d) + " " + ipTag(family) + " traffic on TUN",
                    layerFor(family, d), weight, Action::Permit, {equal(Field::LocalInterface, tunnel)}, hard);
    }

    void api(const std::vector<IpAddress>& addresses, std::uint16_t port) {
        for (Family family : kFamilies) {
            std::vector<Condition> conditions{protocol(kTcp), remotePort(port)};
            for (const IpAddress& address : addresses) {
                if (address.family() != family) continue;
                if (family == Family::v4)
                    conditions.push_back(equal(Field::RemoteAddress, v4Number(address)));
                else
                    conditions.push_back(equal(Field::RemoteAddress, address.bytes()));
            }
            // Only protocol and port are in the list so far; added like this, the permit would
            // open that TCP port to every host.
            if (conditions.size() == 2) continue;  // no address of this family
            for (Direction d : kDirections)
                add(std::string("Permit the provider's API ") + directionWord(d) + " " + familyTag(family),
                    layerFor(family, d), _w.api, Action::Permit, conditions);
        }
    }

    // The IPv4 request is permitted only to the broadcast address, since a client without a lease
    // knows no server yet. The reply may come from any address, because the server's is not known
    // beforehand; ports 67 and 68 narrow it down.
    void dhcp() {
        add("Permit outbound DHCP request (IPv4)", Layer::ConnectV4, _w.dhcp, Action::Permit,
            {protocol(kUdp), localPort(68), remotePort(67), equal(Field::RemoteAddress, std::uint32_t(0xFFFFFFFF))});
        add("Permit inbound DHCP response (IPv4)", Layer::RecvAcceptV4, _w.dhcp, Action::Permit,
            {protocol(kUdp), localPort(68), remotePort(67)});
        // The two multicast addresses are alternatives, so a request to either one passes. Both
        // IPv6 rules require a link-local address on this machine's side.
        add("Permit outbound DHCP request (IPv6)", Layer::ConnectV6, _w.dhcp, Action::Permit,
            {protocol(kUdp), equal(Field::RemoteAddress, kAllDhcpAgents), equal(Field::RemoteAddress, kAllDhcpServers),
             remotePort(547), equal(Field::LocalAddress, kLinkLocal), localPort(546)});
        add("Permit inbound DHCP response (IPv6)", Layer::RecvAcceptV6, _w.dhcp, Action::Permit,
            {protocol(kUdp), equal(Field::RemoteAddress, kLinkLocal), remotePort(547),
             equal(Field::LocalAddress, kLinkLocal), localPort(546)});
    }

    // Router solicitations (133) only go out, and router advertisements (134) and redirects (137)
    // only come in, from link-local senders. Neighbour solicitations and advertisements (135, 136)
    // are needed both ways, as each side asks and answers. Without them an IPv6 host cannot find
    // its router or neighbours on the link.
    void ndp() {
        struct Entry {
            std::uint16_t type;
            Direction direction;
            std::optional<Condition> extra;
        };
        const Entry entries[] = {
            {133, Direction::Outbound, equal(Field::RemoteAddress, kAllRouters)},
            {134, Direction::Inbound, equal(Field::RemoteAddress, kLinkLocal)},
            {135, Direction::Outbound, std::nullopt},
            {135, Direction::Inbound, std::nullopt},
            {136, Direction::Outbound, std::nullopt},
            {136, Direction::Inbound, std::nullopt},
            {137, Direction::Inbound, equal(Field::RemoteAddress, kLinkLocal)},
        };
        for (const Entry& e : entries) {
            std::vector<Condition> conditions{protocol(kIcmpV6), equal(Field::IcmpType, e.type),
                                              equal(Field::IcmpCode, std::uint16_t(0))};
            if (e.extra) conditions.push_back(*e.extra);
            add("Permit NDP type " + std::to_string(e.type), layerFor(Family::v6, e.direction), _w.ndp,
                Action::Permit, std::move(conditions));
        }
    }

    void localNetworks() {
        struct V4Net {
            std::uint8_t a, b;
            unsigned length;
        };
        const V4Net v4List[] = {{10, 0, 8}, {172, 16, 12}, {192, 168, 16}, {169, 254, 16}, {224, 0, 4}, {255, 255, 32}};
        std::vector<Condition> v4;
        for (const V4Net& n : v4List) {
            const std::uint32_t address =
                n.length == 32 ? 0xFFFFFFFFu : std::uint32_t(n.a) << 24 | std::uint32_t(n.b) << 16;
            v4.push_back(equal(Field::RemoteAddress, V4AddressAndMask{address, v4Mask(n.length)}));
        }
        // The prefix fc00::/7 also takes in the fd00 addresses, and ff00::/8 is all of multicast.
        const std::vector<Condition> v6Nets{
            equal(Field::RemoteAddress, kLinkLocal),
            equal(Field::RemoteAddress, V6AddressAndPrefix{v6(0xfc00, 0, 0), 7}),
            equal(Field::RemoteAddress, V6AddressAndPrefix{v6(0xff00, 0, 0), 8}),
        };
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Permit local network ") + directionWord(d) + " " + familyTag(family),
                    layerFor(family, d), _w.localNetworks, Action::Permit, family == Family::v4 ? v4 : v6Nets);
    }

    // An empty condition list matches everything in its layer. The weight must stay below that of
    // every permit, or the permit would never get to decide.
    void blockAll() {
        for (Family family : kFamilies)
            for (Direction d : kDirections)
                add(std::string("Block all ") + directionWord(d) + " " + familyTag(family), layerFor(family, d),
                    _w.blockAll, Action::Block, {});
    }

    // Leaves the Builder without its filters, so it is called once, as the last step.
    std::vector<Filter> take() { return std::move(_filters); }

private:
    const RuleWeights& _w;
    std::vector<Filter> _filters;
};

}  // namespace

Result<std::vector<Filter>> buildFilters(const FirewallRequest& request, const RuleWeights& weights) {
    Builder b(weights);
    b.serviceRule();
    // Without restrictions nothing is blocked here, so the remaining groups are not needed. A
    // lockdown block beneath would still stop traffic inside the tunnel, which is why its
    // interface then gets hard permits.
    if (request.doNotRestrict) {
        if (request.underLockdown) b.tunnelInterface(request.tunnelLuid, weights.tunnelInterface, /*hard=*/true);
        return b.take();
    }
    // With no servers given, DNS gets no filters of its own and the weights are not compared; port
    // 53 then falls under the general groups below.
    if (!request.dnsServers.empty())
        if (auto err = b.dnsRules(request.dnsServers)) return *err;
    b.loopback();
    b.tunnelInterface(request.tunnelLuid, weights.tunnelInterface, request.underLockdown);
    b.dhcp();
    b.ndp();
    b.localNetworks();
    b.blockAll();
    return b.take();
}

// With an interface name and no API addresses this gives 35 filters: seven groups of four and the
// seven for neighbour discovery. The API adds two for each family that has an address.
Result<std::vector<Filter>> buildLockdownFilters(const LockdownRequest& request, const RuleWeights& weights) {
    Builder b(weights);
    b.serviceRule();
    // Above the DNS block: inside the tunnel, the tunnel's own rules decide about DNS.
    if (!request.tunnelInterfaceName.empty())
        b.tunnelInterface(InterfaceName{request.tunnelInterfaceName}, weights.dnsAllow);
    if (auto err = b.dnsRules({})) return *err;  // blocks only: no server is allowed
    b.loopback();
    b.dhcp();
    b.ndp();
    b.localNetworks();
    b.api(request.apiAddresses, request.apiPort);
    b.blockAll();
    return b.take();
}

}  // namespace halvex::fw
