/*
 * Checks address and prefix parsing, printing, masking and membership, largely from tables of
 * text. Accepted inputs are compared with their expected text, and addresses are parsed again to
 * show that printing loses nothing. Refused inputs must yield an error with the common opening
 * words, so a change of that wording fails here. Several range checks use values at the edge of a
 * range, where a wrong mask would show.
 */
#include "service/net/ip.h"

#include <gtest/gtest.h>

namespace halvex::net {
namespace {

struct Canonical {
    const char* in;
    const char* out;
};

TEST(IpAddress, ParsesAndPrintsCanonicalText) {
    const Canonical cases[] = {
        {"0.0.0.0", "0.0.0.0"},
        {"192.0.2.1", "192.0.2.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        // A single zero group is not shortened.
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        // The longest run wins; the first one on a tie.
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"fe80::0001:0:0:2", "fe80::1:0:0:2"},
        // IPv4-mapped and embedded IPv4 forms.
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
        {"::192.0.2.1", "::c000:201"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    };
    for (const auto& c : cases) {
        auto ip = IpAddress::parse(c.in);
        ASSERT_TRUE(ip) << c.in << ": " << ip.error().message();
        EXPECT_EQ(ip->toString(), c.out) << c.in;
        // The canonical text parses back to the same address.
        auto again = IpAddress::parse(ip->toString());
        ASSERT_TRUE(again) << c.out;
        EXPECT_EQ(*again, *ip) << c.in;
    }
}

TEST(IpAddress, RejectsMalformedText) {
    const char* bad[] = {
        "", " 1.2.3.4", "1.2.3.4 ", "1.2.3", "1.2.3.4.5", "1.2.3.256", "01.2.3.4", "1.2.3.", "1..2.3",
        "1.2.3.-4", "1.2.3.4x", "a.b.c.d", "1234", ":", ":::", "1:::2", "1::2::3", ":1::2", "1::2:",
        "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "12345::", "g::1", "::1.2.3",
        "1.2.3.4::", "::1.2.3.4:1", "1:2:3:4:5:6:7:1.2.3.4", "fe80::1%eth0", "[::1]",
    };
    for (const char* text : bad) {
        auto ip = IpAddress::parse(text);
        EXPECT_FALSE(ip) << '"' << text << "\" parsed as " << (ip ? ip->toString() : "");
        // The error is read only for a refused text, so a wrongly accepted entry does not stop the
        // rest of the table.
        if (!ip) {
            EXPECT_NE(ip.error().message().find("invalid IP address"), std::string::npos);
        }
    }
    // The reason names the problem.
    EXPECT_NE(IpAddress::parse("fe80::1%eth0").error().message().find("zone"), std::string::npos);
}

TEST(IpAddress, FamilyTests) {
    // Dereferences the result without a check, so it is only for literals that parse.
    auto p = [](const char* s) { return *IpAddress::parse(s); };
    EXPECT_TRUE(p("10.0.0.1").is4());
    EXPECT_TRUE(p("::ffff:10.0.0.1").is6());
    EXPECT_TRUE(p("::ffff:10.0.0.1").is4In6());
    // Without the ff ff bytes before it, the dotted tail is just another notation for the last two
    // groups.
    EXPECT_FALSE(p("::10.0.0.1").is4In6());
    EXPECT_EQ(p("::ffff:10.0.0.1").unmap(), p("10.0.0.1"));
    EXPECT_EQ(p("::1").unmap(), p("::1"));

    EXPECT_TRUE(p("0.0.0.0").isUnspecified());
    EXPECT_TRUE(p("::").isUnspecified());
    EXPECT_TRUE(p("127.9.9.9").isLoopback());
    EXPECT_TRUE(p("::1").isLoopback());
    EXPECT_FALSE(p("::2").isLoopback());
    EXPECT_TRUE(p("169.254.3.4").isLinkLocalUnicast());
    // 0xbf masked with 0xc0 gives 0x80, so febf is the last match; 0xc0 stays 0xc0 and falls
    // outside fe80::/10.
    EXPECT_TRUE(p("febf::1").isLinkLocalUnicast());
    EXPECT_FALSE(p("fec0::1").isLinkLocalUnicast());
    EXPECT_TRUE(p("239.1.1.1").isMulticast());
    EXPECT_TRUE(p("ff02::1").isMulticast());
    // 31 & 0xf0 is 16 but 32 & 0xf0 is 32, so the range ends with 172.31.
    EXPECT_TRUE(p("172.31.0.1").isPrivate());
    EXPECT_FALSE(p("172.32.0.1").isPrivate());
    EXPECT_TRUE(p("192.168.1.1").isPrivate());
    EXPECT_TRUE(p("fd00::1").isPrivate());
    EXPECT_FALSE(p("fe00::1").isPrivate());

    // IPv4 sorts before IPv6, so sets of mixed addresses have a stable order.
    EXPECT_LT(p("255.255.255.255"), p("::"));
    EXPECT_LT(p("10.0.0.1"), p("10.0.0.2"));
}

TEST(IpPrefix, ParsesKeepsHostBitsAndMasks) {
    // `text` keeps the host bits and `network` is the masked form. The lengths 17 and 33 test a
    // mask that ends inside a byte: of 255 only the top bit is kept, which leaves 128.
    struct Case {
        const char* in;
        const char* text;
        const char* network;
    } cases[] = {
        {"10.7.0.5/24", "10.7.0.5/24", "10.7.0.0/24"},
        {"10.1.2.3/8", "10.1.2.3/8", "10.0.0.0/8"},
        {"10.1.2.3/32", "10.1.2.3/32", "10.1.2.3/32"},
        {"10.1.2.3/0", "10.1.2.3/0", "0.0.0.0/0"},
        {"192.168.255.255/17", "192.168.255.255/17", "192.168.128.0/17"},
        {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0"},
        {"::/0", "::/0", "::/0"},
        {"FD00:0:0:0:1:2:3:4/64", "fd00::1:2:3:4/64", "fd00::/64"},
        {"2001:db8:ffff::1/33", "2001:db8:ffff::1/33", "2001:db8:8000::/33"},
        {"2001:db8::1/128", "2001:db8::1/128", "2001:db8::1/128"},
        {"::ffff:10.1.2.3/104", "::ffff:10.1.2.3/104", "::ffff:10.0.0.0/104"},
    };
    for (const auto& c : cases) {
        auto p = IpPrefix::parse(c.in);
        ASSERT_TRUE(p) << c.in << ": " << p.error().message();
        EXPECT_EQ(p->toString(), c.text) << c.in;
        EXPECT_EQ(p->masked().toString(), c.network) << c.in;
        // Both sides are masked before they are compared, so an address with host bits set still
        // lies in its own prefix.
        EXPECT_TRUE(p->contains(p->address())) << c.in;
    }
}

TEST(IpPrefix, RejectsMalformedText) {
    const char* bad[] = {"10.0.0.1",   "10.0.0.1/",  "10.0.0.1/33", "10.0.0.1/08", "10.0.0.1/-1",
                         "10.0.0.1/a", "/24",        "::/129",      "::1/1000",    "10.0.0/8",
                         "fe80::1%1/64", "10.0.0.1/24/1", "10.0.0.1 /24"};
    for (const char* text : bad) {
        auto p = IpPrefix::parse(text);
        EXPECT_FALSE(p) << '"' << text << "\" parsed as " << (p ? p->toString() : "");
        if (!p) {
            EXPECT_NE(p.error().message().find("invalid IP prefix"), std::string::npos);
        }
    }
    // `make` takes a ready number and has its own range check, tested here apart from the one in
    // `parse`; 128 is the largest length for IPv6.
    EXPECT_FALSE(IpPrefix::make(*IpAddress::parse("1.2.3.4"), 33));
    EXPECT_TRUE(IpPrefix::make(*IpAddress::parse("::1"), 128));
}

TEST(IpPrefix, Contains) {
    auto net = *IpPrefix::parse("192.168.0.0/16");
    EXPECT_TRUE(net.contains(*IpAddress::parse("192.168.200.1")));
    EXPECT_FALSE(net.contains(*IpAddress::parse("192.169.0.1")));
    // The families differ, although the last four bytes would lie in the range.
    EXPECT_FALSE(net.contains(*IpAddress::parse("::ffff:192.168.0.1")));
    auto all6 = *IpPrefix::parse("::/0");
    EXPECT_TRUE(all6.contains(*IpAddress::parse("2001:db8::1")));
    EXPECT_FALSE(all6.contains(*IpAddress::parse("1.2.3.4")));
    EXPECT_TRUE(all6.isDefaultRoute());
}

}  // namespace
}  // namespace halvex::net
