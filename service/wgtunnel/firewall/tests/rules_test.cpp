/*
 * Checks the filter lists that buildFilters produces, without any engine. The strict set is
 * compared in full as text through dump; further tests vary the DNS servers, the doNotRestrict
 * flag and the weights, and look at counts, names and conditions. The order of the list is part of
 * what is checked, so adding, renaming or moving a filter means updating the golden text, the name
 * list and the totals together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "service/wgtunnel/firewall/rules.h"

namespace halvex::fw {
namespace {

IpAddress ip(const char* text) { return net::IpAddress::parse(text).value(); }

// Wraps buildFilters for requests that should succeed. A failure is recorded and an empty list
// returned, so the caller's own checks still run and fail without reading a missing value.
std::vector<Filter> build(bool doNotRestrict, std::vector<IpAddress> dns, std::uint64_t luid = 0x1234) {
    auto filters = buildFilters(FirewallRequest{luid, doNotRestrict, std::move(dns)});
    // The message is only evaluated when the expectation fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(filters.ok()) << filters.error().message();
    return filters.ok() ? *filters : std::vector<Filter>{};
}

// Keeps order and duplicates, both of which the comparison with the expected list relies on.
std::vector<std::string> names(const std::vector<Filter>& filters) {
    std::vector<std::string> out;
    for (const Filter& f : filters) out.push_back(f.displayName);
    return out;
}

// Returns the first filter of that name, or null if there is none. Names are not unique across
// layers: NDP types 135 and 136 each appear twice, and this would find the outbound one. The
// pointer leads into the vector passed in, so that vector must outlive it; do not pass a
// temporary.
const Filter* find(const std::vector<Filter>& filters, const std::string& name) {
    auto it = std::find_if(filters.begin(), filters.end(), [&](const Filter& f) { return f.displayName == name; });
    return it == filters.end() ? nullptr : &*it;
}

// Conditions on the same field are alternatives, while different fields must all match. An allow
// filter for two DNS servers thus has two RemoteAddress conditions, and counting them counts the
// servers.
int countField(const Filter& f, Field field) {
    return int(std::count_if(f.conditions.begin(), f.conditions.end(),
                             [&](const Condition& c) { return c.field == field; }));
}

// The whole strict rule set with one DNS server per family, field by field.
const char* const kStrictGolden = R"golden(
connect-v4 w15 permit hard "Permit unrestricted outbound traffic for WireGuard service (IPv4)"
  app-id = <app id of this executable>
  user-id = <service SID security descriptor>
recv-accept-v4 w15 permit hard "Permit unrestricted inbound traffic for WireGuard service (IPv4)"
  app-id = <app id of this executable>
  user-id = <service SID security descriptor>
connect-v6 w15 permit hard "Permit unrestricted outbound traffic for WireGuard service (IPv6)"
  app-id = <app id of this executable>
  user-id = <service SID security descriptor>
recv-accept-v6 w15 permit hard "Permit unrestricted inbound traffic for WireGuard service (IPv6)"
  app-id = <app id of this executable>
  user-id = <service SID security descriptor>
connect-v4 w14 block "Block DNS outbound (IPv4)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
recv-accept-v4 w14 block "Block DNS inbound (IPv4)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
connect-v6 w14 block "Block DNS outbound (IPv6)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
recv-accept-v6 w14 block "Block DNS inbound (IPv6)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
connect-v4 w15 permit "Allow DNS outbound (IPv4)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
  remote-address = u32:0x0a000001
recv-accept-v4 w15 permit "Allow DNS inbound (IPv4)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
  remote-address = u32:0x0a000001
connect-v6 w15 permit "Allow DNS outbound (IPv6)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
  remote-address = bytes16:2001:db8::53
recv-accept-v6 w15 permit "Allow DNS inbound (IPv6)"
  remote-port = u16:53
  protocol = u8:17
  protocol = u8:6
  remote-address = bytes16:2001:db8::53
connect-v4 w13 permit "Permit outbound on loopback (IPv4)"
  flags all-set u32:0x00000001
recv-accept-v4 w13 permit "Permit inbound on loopback (IPv4)"
  flags all-set u32:0x00000001
connect-v6 w13 permit "Permit outbound on loopback (IPv6)"
  flags all-set u32:0x00000001
recv-accept-v6 w13 permit "Permit inbound on loopback (IPv6)"
  flags all-set u32:0x00000001
connect-v4 w12 permit "Permit outbound IPv4 traffic on TUN"
  local-interface = u64:0x0006000000000001
recv-accept-v4 w12 permit "Permit inbound IPv4 traffic on TUN"
  local-interface = u64:0x0006000000000001
connect-v6 w12 permit "Permit outbound IPv6 traffic on TUN"
  local-interface = u64:0x0006000000000001
recv-accept-v6 w12 permit "Permit inbound IPv6 traffic on TUN"
  local-interface = u64:0x0006000000000001
connect-v4 w12 permit "Permit outbound DHCP request (IPv4)"
  protocol = u8:17
  local-port = u16:68
  remote-port = u16:67
  remote-address = u32:0xffffffff
recv-accept-v4 w12 permit "Permit inbound DHCP response (IPv4)"
  protocol = u8:17
  local-port = u16:68
  remote-port = u16:67
connect-v6 w12 permit "Permit outbound DHCP request (IPv6)"
  protocol = u8:17
  remote-address = bytes16:ff02::1:2
  remote-address = bytes16:ff05::1:3
  remote-port = u16:547
  local-address = v6prefix:fe80::/10
  local-port = u16:546
recv-accept-v6 w12 permit "Permit inbound DHCP response (IPv6)"
  protocol = u8:17
  remote-address = v6prefix:fe80::/10
  remote-port = u16:547
  local-address = v6prefix:fe80::/10
  local-port = u16:546
connect-v6 w12 permit "Permit NDP type 133"
  protocol = u8:58
  icmp-type = u16:133
  icmp-code = u16:0
  remote-address = bytes16:ff02::2
recv-accept-v6 w12 permit "Permit NDP type 134"
  protocol = u8:58
  icmp-type = u16:134
  icmp-code = u16:0
  remote-address = v6prefix:fe80::/10
connect-v6 w12 permit "Permit NDP type 135"
  protocol = u8:58
  icmp-type = u16:135
  icmp-code = u16:0
recv-accept-v6 w12 permit "Permit NDP type 135"
  protocol = u8:58
  icmp-type = u16:135
  icmp-code = u16:0
connect-v6 w12 permit "Permit NDP type 136"
  protocol = u8:58
  icmp-type = u16:136
  icmp-code = u16:0
recv-accept-v6 w12 permit "Permit NDP type 136"
  protocol = u8:58
  icmp-type = u16:136
  icmp-code = u16:0
recv-accept-v6 w12 permit "Permit NDP type 137"
  protocol = u8:58
  icmp-type = u16:137
  icmp-code = u16:0
  remote-address = v6prefix:fe80::/10
connect-v4 w12 permit "Permit local network outbound (IPv4)"
  remote-address = v4mask:10.0.0.0/255.0.0.0
  remote-address = v4mask:172.16.0.0/255.240.0.0
  remote-address = v4mask:192.168.0.0/255.255.0.0
  remote-address = v4mask:169.254.0.0/255.255.0.0
  remote-address = v4mask:224.0.0.0/240.0.0.0
  remote-address = v4mask:255.255.255.255/255.255.255.255
recv-accept-v4 w12 permit "Permit local network inbound (IPv4)"
  remote-address = v4mask:10.0.0.0/255.0.0.0
  remote-address = v4mask:172.16.0.0/255.240.0.0
  remote-address = v4mask:192.168.0.0/255.255.0.0
  remote-address = v4mask:169.254.0.0/255.255.0.0
  remote-address = v4mask:224.0.0.0/240.0.0.0
  remote-address = v4mask:255.255.255.255/255.255.255.255
connect-v6 w12 permit "Permit local network outbound (IPv6)"
  remote-address = v6prefix:fe80::/10
  remote-address = v6prefix:fc00::/7
  remote-address = v6prefix:ff00::/8
recv-accept-v6 w12 permit "Permit local network inbound (IPv6)"
  remote-address = v6prefix:fe80::/10
  remote-address = v6prefix:fc00::/7
  remote-address = v6prefix:ff00::/8
connect-v4 w0 block "Block all outbound (IPv4)"
recv-accept-v4 w0 block "Block all inbound (IPv4)"
connect-v6 w0 block "Block all outbound (IPv6)"
recv-accept-v6 w0 block "Block all inbound (IPv6)"
)golden";

TEST(FirewallRules, StrictSetWithDnsServersOfBothFamilies) {
    EXPECT_EQ("\n" + dump(build(false, {ip("10.0.0.1"), ip("2001:db8::53")}, 0x0006000000000001)), kStrictGolden);
}

TEST(FirewallRules, NotStrictGivesOnlyTheServiceRuleOnFourLayers) {
    // DNS servers are passed although they should have no effect: doNotRestrict leaves out the DNS
    // permits together with the blocks they are exceptions to.
    const auto filters = build(true, {ip("10.0.0.1"), ip("2001:db8::53")});
    EXPECT_EQ(dump(filters),
              "connect-v4 w15 permit hard \"Permit unrestricted outbound traffic for WireGuard service (IPv4)\"\n"
              "  app-id = <app id of this executable>\n"
              "  user-id = <service SID security descriptor>\n"
              "recv-accept-v4 w15 permit hard \"Permit unrestricted inbound traffic for WireGuard service (IPv4)\"\n"
              "  app-id = <app id of this executable>\n"
              "  user-id = <service SID security descriptor>\n"
              "connect-v6 w15 permit hard \"Permit unrestricted outbound traffic for WireGuard service (IPv6)\"\n"
              "  app-id = <app id of this executable>\n"
              "  user-id = <service SID security descriptor>\n"
              "recv-accept-v6 w15 permit hard \"Permit unrestricted inbound traffic for WireGuard service (IPv6)\"\n"
              "  app-id = <app id of this executable>\n"
              "  user-id = <service SID security descriptor>\n");
}

// Which DNS filters exist for a DNS list, and how many addresses each allow filter lists.
TEST(FirewallRules, DnsFiltersFollowTheServerFamilies) {
    // An allow filter exists only for a family that has a server, so -1 (no filter) is kept apart
    // from a count. An allow filter with no address would match DNS to any server.
    struct Case {
        const char* what;
        std::vector<const char*> dns;
        int v4Servers;  // -1: no IPv4 allow filters
        int v6Servers;  // -1: no IPv6 allow filters
        // The blocks do not follow the families. A single server of either family brings all four,
        // so with IPv4 servers alone DNS over IPv6 is still blocked. With an empty list there are
        // none, as nothing would then be left to resolve names.
        bool blocks;
        // 31 filters do not depend on DNS. Any server adds 4 blocks, and each family with a server
        // adds 2 permits: 31 + 4 + 2 = 37 for one family and 31 + 4 + 4 = 39 for both. A second
        // server of the same family adds a condition, not a filter.
        std::size_t total;
    };
    const Case cases[] = {
        {"both families", {"10.0.0.1", "2001:db8::53"}, 1, 1, true, 39},
        {"IPv4 only", {"10.0.0.1", "9.9.9.9"}, 2, -1, true, 37},
        {"IPv6 only", {"2001:db8::53"}, -1, 1, true, 37},
        {"empty", {}, -1, -1, false, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IpAddress> dns;
        for (const char* text : c.dns) dns.push_back(ip(text));
        // Named, not passed on as a temporary, because find returns pointers into it.
        const auto filters = build(false, dns);
        EXPECT_EQ(filters.size(), c.total);

        for (const char* name : {"Allow DNS outbound (IPv4)", "Allow DNS inbound (IPv4)"}) {
            const Filter* f = find(filters, name);
            // Presence must agree with the table in both directions: a filter that should not
            // exist fails here just as a missing one does.
            ASSERT_EQ(f != nullptr, c.v4Servers >= 0) << name;
            // Null is the right answer for a family without servers, and then there are no
            // conditions to count.
            if (f) {
                EXPECT_EQ(countField(*f, Field::RemoteAddress), c.v4Servers);
            }
        }
        for (const char* name : {"Allow DNS outbound (IPv6)", "Allow DNS inbound (IPv6)"}) {
            const Filter* f = find(filters, name);
            // The same check for IPv6. In the "IPv4 only" case both names must be missing,
            // although the IPv6 blocks below are there.
            ASSERT_EQ(f != nullptr, c.v6Servers >= 0) << name;
            if (f) {
                EXPECT_EQ(countField(*f, Field::RemoteAddress), c.v6Servers);
            }
        }
        // One flag serves all four names, which is what holds the blocks to "all or none".
        for (const char* name : {"Block DNS outbound (IPv4)", "Block DNS inbound (IPv4)", "Block DNS outbound (IPv6)",
                                 "Block DNS inbound (IPv6)"})
            EXPECT_EQ(find(filters, name) != nullptr, c.blocks) << name;
    }
}

TEST(FirewallRules, StrictSetHasEveryNameOfTheTableInOrder) {
    // Without servers the DNS filters drop out, leaving 31 names. NDP types 135 and 136 are listed
    // twice because they are permitted outbound and inbound, while 133 is only sent and 134 and
    // 137 are only received.
    const auto filters = build(false, {});
    const std::vector<std::string> expected{
        "Permit unrestricted outbound traffic for WireGuard service (IPv4)",
        "Permit unrestricted inbound traffic for WireGuard service (IPv4)",
        "Permit unrestricted outbound traffic for WireGuard service (IPv6)",
        "Permit unrestricted inbound traffic for WireGuard service (IPv6)",
        "Permit outbound on loopback (IPv4)",
        "Permit inbound on loopback (IPv4)",
        "Permit outbound on loopback (IPv6)",
        "Permit inbound on loopback (IPv6)",
        "Permit outbound IPv4 traffic on TUN",
        "Permit inbound IPv4 traffic on TUN",
        "Permit outbound IPv6 traffic on TUN",
        "Permit inbound IPv6 traffic on TUN",
        "Permit outbound DHCP request (IPv4)",
        "Permit inbound DHCP response (IPv4)",
        "Permit outbound DHCP request (IPv6)",
        "Permit inbound DHCP response (IPv6)",
        "Permit NDP type 133",
        "Permit NDP type 134",
        "Permit NDP type 135",
        "Permit NDP type 135",
        "Permit NDP type 136",
        "Permit NDP type 136",
        "Permit NDP type 137",
        "Permit local network outbound (IPv4)",
        "Permit local network inbound (IPv4)",
        "Permit local network outbound (IPv6)",
        "Permit local network inbound (IPv6)",
        "Block all outbound (IPv4)",
        "Block all inbound (IPv4)",
        "Block all outbound (IPv6)",
        "Block all inbound (IPv6)",
    };
    // Compares the whole list, so an extra filter, a missing one or a swapped pair fails. The four
    // blocks of everything come last here as well as having the lowest weight.
    EXPECT_EQ(names(filters), expected);
}

TEST(FirewallRules, AllowWeightMustExceedBlockWeight) {
    RuleWeights equalWeights;
    // Lowers the allow weight to the block's 14. With a tie the engine would have no ground to
    // prefer the allow, so buildFilters has to refuse and not return a set whose outcome is open.
    equalWeights.dnsAllow = 14;
    // One server is enough to bring both weights into play; the call after this one repeats the
    // request without it and must succeed.
    auto filters = buildFilters(FirewallRequest{1, false, {ip("10.0.0.1")}}, equalWeights);
    ASSERT_FALSE(filters.ok());
    EXPECT_EQ(filters.error().message(), "The allow weight must be greater than the deny weight");

    // Without DNS servers the DNS weights play no part.
    EXPECT_TRUE(buildFilters(FirewallRequest{1, false, {}}, equalWeights).ok());
}

}  // namespace
}  // namespace halvex::fw
