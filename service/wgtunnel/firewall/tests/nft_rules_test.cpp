/*
 * Turns filters from buildFilters and buildLockdownFilters into nftables text and compares it with
 * the expected rules, without touching the kernel. Single filters go through nft::ruleText, whole
 * sets through nft::tableText or nft::lockdownTableText. The table tests care about order above
 * all: in an nftables chain the first rule with a final verdict decides, so weights have to become
 * positions.
 */
#include "service/wgtunnel/firewall/nft_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "service/wgtunnel/firewall/rules.h"

namespace halvex::fw {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Rules print the mark in decimal: 0x4856 is 18518, the number in the expected service rules.
constexpr std::uint32_t kMark = 0x4856;

FirewallRequest strictRequest() {
    FirewallRequest r;
    // Shows up below as `oif 7`.
    r.tunnelLuid = 7;
    r.dnsServers = {*IpAddress::parse("10.0.0.1"), *IpAddress::parse("2001:db8::53")};
    return r;
}

// Leaves out the lines that create the table and its chains, and cuts the common prefix. What
// remains starts with the chain, "output" or "input", followed by the matches.
std::vector<std::string> ruleLines(const std::string& table) {
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("add rule ", 0) == 0) lines.push_back(line.substr(std::string("add rule inet halvex ").size()));
    return lines;
}

TEST(NftRules, EachFieldBecomesTheMatchOfItsDirection) {
    auto filters = buildFilters(strictRequest());
    ASSERT_TRUE(filters.ok());
    // The name alone is not enough, as "Permit NDP type 135" exists on two layers. A missing
    // filter is recorded as a failure and the first one returned, so the reference stays valid and
    // the remaining cases still run.
    auto find = [&](const std::string& name, Layer layer) -> const Filter& {
        for (const Filter& f : *filters)
            if (f.displayName == name && f.layer == layer) return f;
        ADD_FAILURE() << name;
        return filters->front();
    };
    // Remote fields turn with the direction: outbound they are daddr and dport, inbound saddr and
    // sport. The service mark is read from the packet on the way out (`meta mark`), but on the way
    // in from the receiving socket (`socket mark`), since the arriving packet does not carry it.
    // Several values of one field become a set, as in { 17, 6 }.
    struct Case {
        std::string name;
        Layer layer;
        std::string rule;
    } cases[] = {
        {"Permit unrestricted outbound traffic for WireGuard service (IPv4)", Layer::ConnectV4,
         "meta nfproto ipv4 meta mark 18518 accept"},
        {"Permit unrestricted inbound traffic for WireGuard service (IPv6)", Layer::RecvAcceptV6,
         "meta nfproto ipv6 socket mark 18518 accept"},
        {"Allow DNS outbound (IPv4)", Layer::ConnectV4,
         "meta nfproto ipv4 meta l4proto { 17, 6 } ip daddr 10.0.0.1 th dport 53 accept"},
        {"Allow DNS inbound (IPv6)", Layer::RecvAcceptV6,
         "meta nfproto ipv6 meta l4proto { 17, 6 } ip6 saddr 2001:db8::53 th sport 53 accept"},
        {"Block DNS outbound (IPv6)", Layer::ConnectV6, "meta nfproto ipv6 meta l4proto { 17, 6 } th dport 53 drop"},
        {"Permit inbound on loopback (IPv4)", Layer::RecvAcceptV4, "meta nfproto ipv4 iif lo accept"},
        {"Permit outbound IPv6 traffic on TUN", Layer::ConnectV6, "meta nfproto ipv6 oif 7 accept"},
        {"Permit outbound DHCP request (IPv4)", Layer::ConnectV4,
         "meta nfproto ipv4 meta l4proto 17 th sport 68 ip daddr 255.255.255.255 th dport 67 accept"},
        {"Permit outbound DHCP request (IPv6)", Layer::ConnectV6,
         "meta nfproto ipv6 meta l4proto 17 ip6 saddr fe80::/10 th sport 546 ip6 daddr { ff02::1:2, ff05::1:3 } "
         "th dport 547 accept"},
        {"Permit NDP type 134", Layer::RecvAcceptV6,
         "meta nfproto ipv6 meta l4proto 58 icmpv6 type 134 icmpv6 code 0 ip6 saddr fe80::/10 accept"},
        {"Permit local network outbound (IPv4)", Layer::ConnectV4,
         "meta nfproto ipv4 ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
         "255.255.255.255/32 } accept"},
        {"Block all inbound (IPv4)", Layer::RecvAcceptV4, "meta nfproto ipv4 drop"},
    };
    for (const Case& c : cases) {
        Result<std::string> rule = nft::ruleText(find(c.name, c.layer), kMark);
        ASSERT_TRUE(rule.ok()) << c.name;
        // The filter's name is appended as the rule's comment, which is how the table tests
        // recognise rules.
        EXPECT_EQ(*rule, c.rule + " comment \"" + c.name + "\"");
    }
}

TEST(NftRules, TheTableIsOwnedAndRulesRunInTheOrderThatDecides) {
    auto filters = buildFilters(strictRequest());
    ASSERT_TRUE(filters.ok());
    Result<std::string> table = nft::tableText(*filters, kMark);
    ASSERT_TRUE(table.ok());
    // The `owner` flag ties the table to the connection that created it. Both chains accept by
    // default, so blocking depends on the drop rules alone.
    EXPECT_THAT(*table, StartsWith("add table inet halvex { flags owner; }\n"
                                   "add chain inet halvex output { type filter hook output priority filter; policy accept; }\n"
                                   "add chain inet halvex input { type filter hook input priority filter; policy accept; }\n"));
    std::vector<std::string> names;
    // The 9 skips `comment "`. The closing quote stays on, hence the quote at the end of each
    // expected name.
    for (const std::string& line : ruleLines(*table)) names.push_back(line.substr(line.find("comment \"") + 9));
    // One rule for each filter, none merged or dropped.
    ASSERT_EQ(names.size(), filters->size());
    // Loopback first (resolvers listen there), then the hard permits, then by weight with
    // the DNS allow (15) before the DNS block (14), and the block of everything last.
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 10),
                ElementsAre("Permit outbound on loopback (IPv4)\"", "Permit inbound on loopback (IPv4)\"",
                            "Permit outbound on loopback (IPv6)\"", "Permit inbound on loopback (IPv6)\"",
                            "Permit unrestricted outbound traffic for WireGuard service (IPv4)\"",
                            "Permit unrestricted inbound traffic for WireGuard service (IPv4)\"",
                            "Permit unrestricted outbound traffic for WireGuard service (IPv6)\"",
                            "Permit unrestricted inbound traffic for WireGuard service (IPv6)\"",
                            "Allow DNS outbound (IPv4)\"", "Allow DNS inbound (IPv4)\""));
    // Positions 0 to 3 are loopback, 4 to 7 the service, 8 to 11 the DNS permits, so the first DNS
    // block is at 12. Loopback has weight 13 and would come after both by weight alone.
    EXPECT_EQ(names[12], "Block DNS outbound (IPv4)\"");
    EXPECT_EQ(names.back(), "Block all inbound (IPv6)\"");
    const std::vector<std::string> lines = ruleLines(*table);
    // The first two rules are the outbound and inbound loopback permits, so they show that each
    // direction lands in its own chain.
    EXPECT_THAT(lines.front(), StartsWith("output "));
    EXPECT_THAT(lines[1], StartsWith("input "));
}

TEST(NftRules, NotStrictIsOnlyTheServiceRule) {
    FirewallRequest request = strictRequest();
    request.doNotRestrict = true;
    auto filters = buildFilters(request);
    ASSERT_TRUE(filters.ok());
    Result<std::string> table = nft::tableText(*filters, kMark);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(ruleLines(*table).size(), 4u);
    // Without a drop rule and with chains that accept by default, this table blocks nothing.
    EXPECT_EQ(table->find("drop"), std::string::npos);
}

TEST(NftRules, TheLockdownTableHasNoOwnerReplacesItselfAtOnceAndNamesTheTunnel) {
    // A port other than 443 shows that the rule takes it from the request.
    LockdownRequest request{{*IpAddress::parse("198.51.100.2")}, 8787, "Halvex"};
    auto filters = buildLockdownFilters(request);
    ASSERT_TRUE(filters.ok());
    Result<std::string> table = nft::lockdownTableText(*filters, kMark);
    ASSERT_TRUE(table.ok());
    // Deleting a missing table is an error, so it is added first, then deleted and built again.
    // Run as one batch, the old rules give way to the new ones with no gap between them.
    EXPECT_THAT(*table, StartsWith("add table inet halvex_lockdown\n"
                                   "delete table inet halvex_lockdown\n"
                                   "add table inet halvex_lockdown\n"
                                   "add chain inet halvex_lockdown output {"));
    // An owned table would vanish with the process that made it, and the lockdown has to outlast
    // that.
    EXPECT_EQ(table->find("owner"), std::string::npos);
    // `oifname` compares the name for each packet and so works before the interface exists,
    // whereas `oif` needs an index that is already known.
    EXPECT_NE(table->find("output meta nfproto ipv4 oifname \"Halvex\" accept"), std::string::npos) << *table;
    EXPECT_NE(table->find("output meta nfproto ipv4 meta l4proto 6 ip daddr 198.51.100.2 th dport 8787 accept"),
              std::string::npos)
        << *table;
    EXPECT_EQ(nft::lockdownRemovalText(), "delete table inet halvex_lockdown\n");
}

TEST(NftRules, AnInterfaceNameThatCouldEndItsQuotesIsRefused) {
    // A quote in the name would end the nftables string early and let the rest be read as rule
    // text. The last name has 16 characters, one more than a Linux interface name can hold.
    for (const char* name : {"", "Halvex\" accept", "a b", "sixteen-letters!"}) {
        // The rest of the filter is valid, so a refusal can only be due to the name.
        Filter f{"Permit on TUN", Layer::ConnectV4, 15, Action::Permit, false,
                 {Condition{Field::LocalInterface, Match::Equal, InterfaceName{name}}}};
        EXPECT_FALSE(nft::ruleText(f, kMark).ok()) << name;
    }
}

}  // namespace
}  // namespace halvex::fw
