/*
 * Installs rule sets into a fake filter engine and asks it for verdicts on hand-made packets, so a
 * rule set is judged by what it does to traffic. The usual path is Firewall::enable with a
 * request, engine.classify for the packets of policyCases, then disable or the end of the
 * Firewall's scope. The engine's counts of sessions, providers, sublayers and filters show what is
 * left behind, also after failures armed beforehand. The lockdown set is built and added to a
 * session directly, without a Firewall.
 */
#include <gtest/gtest.h>

#include "service/wgtunnel/firewall/fake_filter_engine.h"
#include "service/wgtunnel/firewall/firewall.h"
#include "service/wgtunnel/firewall/firewall_error.h"

namespace halvex::fw {
namespace {

// Requests name kTunnel as the tunnel. A packet via kEthernet cannot match a filter on the
// tunnel's LUID, so it needs some other permit to pass a strict set.
constexpr std::uint64_t kTunnel = 0x0006000000000001;
constexpr std::uint64_t kEthernet = 0x0006000000000002;
constexpr std::uint8_t kTcp = 6, kUdp = 17, kIcmpV6 = 58;
// The engine takes this path and SID as the program it runs for. The service permits carry one
// condition on each, so a packet needs both; fromService copies them from here.
const FakeFilterEngine::Identity kSelf{"\\device\\harddiskvolume3\\halvex\\halvex-service.exe",
                                       "S-1-5-80-1111-2222-3333-4444-5555"};

IpAddress ip(const char* text) { return net::IpAddress::parse(text).value(); }

FirewallRequest strictRequest() { return FirewallRequest{kTunnel, false, {ip("10.0.0.1"), ip("2001:db8::53")}}; }

// A packet of some ordinary program; `via` is the interface, ports are (local, remote).
Packet packet(Direction direction, std::uint8_t protocol, const char* local, std::uint16_t localPort,
              const char* remote, std::uint16_t remotePort, std::uint64_t via = kEthernet) {
    Packet p;
    p.direction = direction;
    p.remoteAddress = ip(remote);
    p.localAddress = ip(local);
    // The family follows the remote address alone, so both addresses of a case must be of the same
    // family.
    p.family = p.remoteAddress.family();
    p.protocol = protocol;
    p.localPort = localPort;
    p.remotePort = remotePort;
    p.interfaceLuid = via;
    // Not the path in kSelf, so the service permits do not apply until fromService replaces it.
    p.appId = "\\device\\harddiskvolume3\\browser\\browser.exe";
    return p;
}
Packet out(std::uint8_t protocol, const char* remote, std::uint16_t port, std::uint64_t via = kEthernet) {
    // The local address is picked to fit the remote one's family. Local port 50000 keeps these
    // packets clear of the DHCP filters, which ask for local port 68 or 546.
    const bool v6 = ip(remote).is6();
    return packet(Direction::Outbound, protocol, v6 ? "2001:db8:1::10" : "192.168.1.10", 50000, remote, port, via);
}
Packet icmpV6(Direction direction, std::uint16_t type, const char* local, const char* remote) {
    Packet p = packet(direction, kIcmpV6, local, 0, remote, 0);
    // ICMPv6 has no ports, hence the zeros above. The code keeps Packet's default, and the NDP
    // permits also match on code 0.
    p.icmpType = type;
    return p;
}
Packet loopback(Packet p) {
    p.loopback = true;
    return p;
}
// With withServiceSid false the packet has the service's path but not its SID. One of the two
// conditions then fails, which shows that running the same program under another account gains
// nothing.
Packet fromService(Packet p, bool withServiceSid = true) {
    p.appId = kSelf.appId;
    p.userSid = withServiceSid ? kSelf.serviceSid : "";
    return p;
}

// The verdict is the one expected while the strict set stands. Tests without blocking filters use
// the same packets and expect Permit for each.
struct PacketCase {
    const char* what;
    Packet packet;
    Verdict strict;
};

std::vector<PacketCase> policyCases() {
    using enum Verdict;
    const auto in = Direction::Inbound;
    return {
        {"DNS/UDP to a listed server outside the tunnel", out(kUdp, "10.0.0.1", 53), Permit},
        {"DNS/TCP to a listed server through the tunnel", out(kTcp, "10.0.0.1", 53, kTunnel), Permit},
        {"DNS to the listed IPv6 server", out(kUdp, "2001:db8::53", 53), Permit},
        {"DNS to the home router, a local address", out(kUdp, "192.168.1.1", 53), Block},
        {"DNS to the home router through the tunnel", out(kUdp, "192.168.1.1", 53, kTunnel), Block},
        {"DNS to a public resolver through the tunnel", out(kUdp, "8.8.8.8", 53, kTunnel), Block},
        {"DNS to an unlisted IPv6 server", out(kTcp, "2001:4860:4860::8888", 53, kTunnel), Block},
        {"DNS answer from a listed server", packet(in, kUdp, "192.168.1.10", 50000, "10.0.0.1", 53), Permit},
        {"web request through the tunnel", out(kTcp, "93.184.216.34", 443, kTunnel), Permit},
        {"web request outside the tunnel", out(kTcp, "93.184.216.34", 443), Block},
        {"IPv6 web request outside the tunnel", out(kTcp, "2606:4700::1111", 443), Block},
        {"inbound connection through the tunnel", packet(in, kTcp, "10.64.0.2", 22, "198.51.100.7", 40000, kTunnel),
         Permit},
        {"inbound connection from the internet", packet(in, kTcp, "192.168.1.10", 22, "198.51.100.7", 40000), Block},
        {"the service's own handshake to the server", fromService(out(kUdp, "203.0.113.5", 51820)), Permit},
        {"the service's own DNS lookup anywhere", fromService(out(kUdp, "8.8.8.8", 53)), Permit},
        {"the service's program run without its service SID", fromService(out(kUdp, "203.0.113.5", 51820), false),
         Block},
        {"DHCPv4 discover", packet(Direction::Outbound, kUdp, "0.0.0.0", 68, "255.255.255.255", 67), Permit},
        {"DHCPv4 offer", packet(in, kUdp, "192.168.1.10", 68, "192.168.1.1", 67), Permit},
        {"DHCPv6 solicit", packet(Direction::Outbound, kUdp, "fe80::10", 546, "ff02::1:2", 547), Permit},
        {"DHCPv6 reply", packet(in, kUdp, "fe80::10", 546, "fe80::1", 547), Permit},
        {"NDP router solicitation", icmpV6(Direction::Outbound, 133, "fe80::10", "ff02::2"), Permit},
        {"NDP neighbour advertisement to a global address", icmpV6(Direction::Outbound, 136, "2001:db8:1::10",
                                                                   "2001:db8:1::1"), Permit},
        {"NDP neighbour solicitation from a global address", icmpV6(in, 135, "2001:db8:1::10", "2001:db8:1::1"),
         Permit},
        {"NDP router advertisement from a global address", icmpV6(in, 134, "2001:db8:1::10", "2001:db8:1::1"),
         Block},
        {"ICMPv6 echo to a global address", icmpV6(Direction::Outbound, 128, "2001:db8:1::10", "2001:db8:1::1"),
         Block},
        {"IPv4 loopback", loopback(packet(Direction::Outbound, kTcp, "127.0.0.1", 50000, "127.0.0.1", 8080)), Permit},
        {"IPv6 loopback inbound", loopback(packet(in, kTcp, "::1", 8080, "::1", 50000)), Permit},
        {"printer on the local network", out(kTcp, "192.168.1.50", 631), Permit},
        {"just outside 172.16.0.0/12", out(kTcp, "172.32.0.1", 443), Block},
        {"unique local IPv6 peer", out(kTcp, "fd00::5", 445), Permit},
        {"multicast discovery", out(kUdp, "224.0.0.251", 5353), Permit},
    };
}

TEST(Firewall, StrictPolicyLetsOnlyTheTunnelAndTheListedExceptionsThrough) {
    FakeFilterEngine engine(kSelf);
    Firewall firewall(engine);
    // A Status is true when it holds an error, so ASSERT_FALSE here means that enabling worked.
    ASSERT_FALSE(firewall.enable(strictRequest()));

    for (const PacketCase& c : policyCases())
        EXPECT_EQ(engine.classify(c.packet), c.strict) << c.what;

    // Disabling must remove the filters and close the session too. The loop below then expects
    // Permit even for the packets that were blocked a moment ago, since an engine without filters
    // lets everything through.
    firewall.disable();
    EXPECT_FALSE(firewall.isEnabled());
    EXPECT_TRUE(engine.installedFilters().empty());
    EXPECT_EQ(engine.openSessionCount(), 0);
    for (const PacketCase& c : policyCases()) EXPECT_EQ(engine.classify(c.packet), Verdict::Permit) << c.what;
}

TEST(Firewall, NotStrictBlocksNothing) {
    FakeFilterEngine engine(kSelf);
    Firewall firewall(engine);
    // The true is doNotRestrict: the DNS server in the request then adds no filters, and only the
    // service permits remain.
    ASSERT_FALSE(firewall.enable(FirewallRequest{kTunnel, true, {ip("10.0.0.1")}}));
    // One service permit for each pair of direction and IP family: 2 x 2 = 4. With permits alone
    // there is nothing that could block.
    EXPECT_EQ(engine.installedFilters().size(), 4u);
    for (const PacketCase& c : policyCases()) EXPECT_EQ(engine.classify(c.packet), Verdict::Permit) << c.what;
}

TEST(Firewall, RulesEndWithTheirOwner) {
    FakeFilterEngine engine(kSelf);
    {
        // This Firewall is never disabled. Its destructor has to close the session, and the
        // filters must go with it, or the machine would stay cut off after the owner is gone.
        Firewall firewall(engine);
        ASSERT_FALSE(firewall.enable(strictRequest()));
        EXPECT_EQ(engine.classify(out(kTcp, "93.184.216.34", 443)), Verdict::Block);
    }
    EXPECT_EQ(engine.openSessionCount(), 0);
    EXPECT_EQ(engine.classify(out(kTcp, "93.184.216.34", 443)), Verdict::Permit);
}

TEST(Firewall, OnlyOneSessionAtATime) {
    FakeFilterEngine engine(kSelf);
    Firewall firewall(engine);
    ASSERT_FALSE(firewall.enable(strictRequest()));

    // This request differs from the first on purpose: it would install 4 filters instead of 39.
    // The count of 39 below thus proves that the refused call left the running set alone, and the
    // single session that it opened none of its own.
    const Status second = firewall.enable(FirewallRequest{kTunnel, true, {}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "The firewall has already been enabled");
    EXPECT_EQ(engine.openSessionCount(), 1);
    EXPECT_EQ(engine.installedFilters().size(), 39u);

    firewall.disable();
    EXPECT_FALSE(firewall.enable(strictRequest())) << "switching off allows a new session";
    // Provider and sublayer are added anew for each session. One of each after the second enable
    // shows that those of the first were removed with it.
    EXPECT_EQ(engine.providerCount(), 1);
    EXPECT_EQ(engine.sublayerCount(), 1);
}

TEST(Firewall, FailureInsideTheTransactionLeavesNothingInstalled) {
    // The n-th filter fails to be added; 0: the commit fails.
    for (int failingStep : {1, 17, 39, 0}) {
        SCOPED_TRACE(failingStep);
        FakeFilterEngine engine(kSelf);
        Firewall firewall(engine);
        // The failure is armed before enable, which then has to meet it midway. Of the 39 filters
        // of a strict set, 1 is the first, 17 lies in the middle and 39 is the last, so rollback
        // is tried with none, some and nearly all filters added.
        if (failingStep > 0)
            engine.failAddFilter(failingStep, Error("Access is denied.", 5));
        else
            engine.failCommit(Error("Access is denied.", 5));

        const Status err = firewall.enable(strictRequest());
        ASSERT_TRUE(err);
        // The prefix names the place where the engine raised the error. The line number after the
        // colon is left out of the check, so edits to the fake do not break the test.
        EXPECT_TRUE(err->message().starts_with("Firewall error at fake_filter_engine.cpp:")) << err->message();
        EXPECT_TRUE(err->message().ends_with(": Access is denied.")) << err->message();
        EXPECT_TRUE(err->has(5));

        EXPECT_FALSE(firewall.isEnabled());
        EXPECT_TRUE(engine.installedFilters().empty());
        // The provider is added in the same transaction as the filters, so it has to vanish with
        // them.
        EXPECT_EQ(engine.providerCount(), 0);
        EXPECT_EQ(engine.openSessionCount(), 0) << "the session is closed after a failure";

        // An armed failure strikes once. The same engine and Firewall now succeed, so the failed
        // attempt must not have left the Firewall marked as enabled.
        EXPECT_FALSE(firewall.enable(strictRequest())) << "a later attempt starts afresh";
        EXPECT_EQ(engine.installedFilters().size(), 39u);
    }
}

TEST(Firewall, ErrorsBeforeTheTransactionOpenNoSession) {
    FakeFilterEngine engine(kSelf);
    {
        RuleWeights bad;
        // This equals the DNS allow weight of 15. Equal is not enough: the allow must outrank the
        // block for a listed server to be reachable.
        bad.dnsBlock = 15;
        Firewall firewall(engine, bad);
        const Status err = firewall.enable(strictRequest());
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), "The allow weight must be greater than the deny weight");
        // The weights are checked while the filters are built, before a session is opened, so
        // there is nothing to undo.
        EXPECT_EQ(engine.openSessionCount(), 0);
    }
    // Here the error is already wrapped with its place, and has(1062) must still find the code
    // inside the wrapper.
    engine.failOpen(HALVEX_FIREWALL_ERROR(Error("The service has not been started.", 1062)));
    Firewall firewall(engine);
    const Status err = firewall.enable(strictRequest());
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->has(1062));
    EXPECT_FALSE(firewall.isEnabled());
}

TEST(FirewallError, WrapsOperatingSystemErrorsOnceWithTheirPlace) {
    const Error os("Access is denied.", 5);
    // Only the file name is kept from the path, so messages do not depend on where the source was
    // built. The original error stays reachable as the cause.
    const Error placed = firewallError(os, "/src/service/wgtunnel/firewall/filter_engine_win32.cpp", 120);
    EXPECT_EQ(placed.message(), "Firewall error at filter_engine_win32.cpp:120: Access is denied.");
    EXPECT_TRUE(placed.has(5));
    ASSERT_NE(placed.cause(), nullptr);
    EXPECT_EQ(placed.cause()->message(), "Access is denied.");

    // Backslashes separate directories as well as slashes do. A null file gives "unknown location"
    // and drops the line number.
    EXPECT_EQ(firewallError(os, "C:\\src\\engine.cpp", 7).message(), "Firewall error at engine.cpp:7: Access is denied.");
    EXPECT_EQ(firewallError(os, nullptr, 0).message(), "Firewall error at unknown location: Access is denied.");
    // An error that already has a place keeps it: the innermost place is the useful one, and
    // callers may wrap again without stacking prefixes. An error without a system code, such as
    // "plain", gets no prefix at all.
    EXPECT_EQ(firewallError(placed, "other.cpp", 1).message(), placed.message()) << "wrapped only once";
    EXPECT_EQ(firewallError(Error("plain"), "other.cpp", 1).message(), "plain") << "non-OS errors pass unchanged";
}

// The lockdown's block alone (no tunnel yet): only the service, the local network, the API
// and the tunnel's interface (by name, before it exists) get through.
TEST(Firewall, LockdownLetsOnlyTheServiceTheLocalNetworkTheApiAndTheTunnelThrough) {
    using enum Verdict;
    const auto in = Direction::Inbound;
    // The lockdown permit matches the interface name. The LUID is set along with it so that the
    // packet describes one consistent interface.
    auto viaTunnel = [](Packet p) {
        p.interfaceLuid = kTunnel;
        p.interfaceName = "Halvex";
        return p;
    };
    const struct {
        const char* what;
        Packet packet;
        Verdict verdict;
    } cases[] = {
        {"HTTPS to the API", out(kTcp, "198.51.100.2", 443), Permit},
        {"the API's answer", packet(in, kTcp, "192.168.1.10", 50000, "198.51.100.2", 443), Permit},
        {"HTTPS to the API's IPv6 address", out(kTcp, "2001:db8:5::2", 443), Permit},
        {"another port of the API's host", out(kTcp, "198.51.100.2", 22), Block},
        {"UDP to the API's port", out(kUdp, "198.51.100.2", 443), Block},
        {"HTTPS anywhere else", out(kTcp, "203.0.113.9", 443), Block},
        {"IPv6 anywhere else", out(kTcp, "2001:db8:3::2", 7000), Block},
        {"DNS to a public resolver", out(kUdp, "203.0.113.2", 53), Block},
        {"DNS to the home router", out(kUdp, "192.168.1.1", 53), Block},
        {"DNS over TCP to the home router", out(kTcp, "192.168.1.1", 53), Block},
        {"the printer on the local network", out(kTcp, "192.168.1.50", 631), Permit},
        {"DHCPv4 discover", packet(Direction::Outbound, kUdp, "0.0.0.0", 68, "255.255.255.255", 67), Permit},
        {"NDP neighbour solicitation", icmpV6(Direction::Outbound, 135, "fe80::10", "fe80::1"), Permit},
        {"ICMPv6 echo outside", icmpV6(Direction::Outbound, 128, "2001:db8:1::10", "2001:db8:3::2"), Block},
        {"loopback", loopback(packet(Direction::Outbound, kTcp, "127.0.0.1", 50000, "127.0.0.1", 8080)), Permit},
        {"the service's handshake to a server", fromService(out(kUdp, "203.0.113.5", 51820)), Permit},
        {"anything through the tunnel's interface", viaTunnel(out(kTcp, "203.0.113.9", 443)), Permit},
        {"DNS through the tunnel's interface", viaTunnel(out(kUdp, "10.8.0.1", 53)), Permit},
        {"inbound through the tunnel's interface", viaTunnel(packet(in, kTcp, "10.8.0.2", 22, "10.8.0.1", 40000)),
         Permit},
    };
    auto filters = buildLockdownFilters({{ip("198.51.100.2"), ip("2001:db8:5::2")}, 443, "Halvex"});
    ASSERT_TRUE(filters.ok());
    FakeFilterEngine engine(kSelf);
    // The session has to stay in scope until the last classify, because the filters end with it.
    auto session = engine.openDynamicSession();
    ASSERT_TRUE(session.ok());
    // The order matters: the transaction opens first, then come the provider and sublayer, then
    // the filters, and the commit makes the whole set effective at once.
    ASSERT_FALSE((*session)->beginTransaction());
    ASSERT_FALSE((*session)->addProviderAndSublayer());
    for (const Filter& f : *filters) ASSERT_FALSE((*session)->addFilter(f)) << f.displayName;
    ASSERT_FALSE((*session)->commitTransaction());
    for (const auto& c : cases) EXPECT_EQ(engine.classify(c.packet), c.verdict) << c.what;
}

// Where the platform cannot name the tunnel's interface ahead of time, the tunnel's own
// interface permits become hard permits while lockdown stands, the split tunnel's included.
TEST(Firewall, UnderLockdownTheTunnelsInterfacePermitsAreHard) {
    // With doNotRestrict a request normally yields the service permits alone. Under lockdown the
    // tunnel permits must be there as well, or the lockdown's blocks would stop the tunnel's
    // traffic.
    for (bool doNotRestrict : {false, true}) {
        FirewallRequest request = strictRequest();
        request.doNotRestrict = doNotRestrict;
        request.underLockdown = true;
        auto filters = buildFilters(request);
        ASSERT_TRUE(filters.ok());
        // Filters are recognised by the "on TUN" in their names, so renaming them breaks this
        // count. Four are expected: outbound and inbound, each for IPv4 and IPv6. Without lockdown
        // the same permits are not hard.
        int hardTunnelPermits = 0;
        for (const Filter& f : *filters)
            if (f.clearActionRight && f.displayName.find("on TUN") != std::string::npos) ++hardTunnelPermits;
        EXPECT_EQ(hardTunnelPermits, 4) << doNotRestrict;
    }
}

}  // namespace
}  // namespace halvex::fw
