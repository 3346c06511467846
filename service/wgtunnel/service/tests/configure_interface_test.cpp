/*
 * Checks how a parsed configuration ends up as routes, addresses, DNS, metric and MTU on the
 * tunnel's interface, and how the default route and the firewall mode are chosen. The tests build
 * a Config from text, run the real functions against an in-memory network or filter engine, and
 * compare the state and the recorded calls afterwards. The fakes can be told to fail an operation
 * a given number of times, which drives the retry and undo cases. Clock and sleep are passed in,
 * so no test waits for real time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/wgtunnel/firewall/fake_filter_engine.h"
#include "service/wgtunnel/service/configure_interface.h"
#include "service/wgtunnel/service/mtu_monitor.h"
#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/testing/fake_network.h"

namespace halvex::tunnel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kPeer1 = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string kPeer2 = "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=";
constexpr std::uint64_t kTunnel = 7;

// Builds the configuration through the real parser, so prefixes and defaults are those a user's
// file would get. Peer i takes key i, and there are two keys, so at most two entries may be
// passed.
Config conf(const std::string& interfaceLines, const std::vector<std::string>& allowedPerPeer) {
    std::string text = "[Interface]\nPrivateKey = " + kKey + "\n" + interfaceLines;
    const std::string* keys[] = {&kPeer1, &kPeer2};
    for (std::size_t i = 0; i < allowedPerPeer.size(); ++i)
        text += "[Peer]\nPublicKey = " + *keys[i] + "\nAllowedIPs = " + allowedPerPeer[i] + "\n";
    auto parsed = parseConfig(text, "Halvex");
    EXPECT_TRUE(parsed) << parsed.error().message();
    return *parsed;
}

// Both families start with an MTU of 1500, so a test can tell a value that was left alone from one
// that was set.
class ConfigureInterface : public ::testing::Test {
protected:
    ConfigureInterface() {
        net.addInterface(kTunnel, "Halvex");
        IpInterfaceSettings initial;
        initial.mtu = 1500;
        net.setSettings(kTunnel, net::Family::v4, initial);
        net.setSettings(kTunnel, net::Family::v6, initial);
    }
    // The same fake fills both network roles. The clock stands at 3 s after boot and the sleep
    // returns at once, so retries cost no time.
    InterfaceSetup setup(bool atBoot = false) {
        return {net, net, [this](const std::string& l) { lines.push_back(l); }, atBoot,
                [] { return std::chrono::milliseconds(3000); }, [](std::chrono::milliseconds) {}};
    }
    // A Status is true when it holds an error, so a failure for v4 returns before v6 is touched.
    Status configureBoth(const Config& c, bool atBoot = false) {
        if (Status err = configureInterface(net::Family::v4, c, kTunnel, setup(atBoot))) return err;
        return configureInterface(net::Family::v6, c, kTunnel, setup(atBoot));
    }

    FakeNetwork net;
    std::vector<std::string> lines;
};

TEST_F(ConfigureInterface, Ipv4OnlyLeavesIpv6AloneButSetsItsDns) {
    Config c = conf("Address = 10.7.0.5/24\nDNS = 10.7.0.1, corp.example\nMTU = 1380\n",
                    {"0.0.0.0/0, 10.9.0.0/16, 10.9.1.2/16"});
    ASSERT_FALSE(configureBoth(c));
    EXPECT_EQ(net.describe(kTunnel),
              "v4 routes=[0.0.0.0/0 10.9.0.0/16] addrs=[10.7.0.5/24] mtu=1380 metric=0 dns=[10.7.0.1] search=[corp.example]\n"
              "v6 routes=[] addrs=[] mtu=1500 metric=auto dns=[] search=[corp.example]\n");
    EXPECT_TRUE(net.interfaceState(kTunnel).v6.dnsSet);
    // Empty lists alone would not show that v6 was left alone, since setting an empty list looks
    // the same; the recorded calls do.
    EXPECT_THAT(net.calls(), ::testing::Not(Contains("setRoutes 7 v6")));
    EXPECT_THAT(net.calls(), ::testing::Not(Contains("setAddresses 7 v6")));
}

TEST_F(ConfigureInterface, SplitTunnelKeepsAutomaticMetric) {
    Config c = conf("Address = 10.7.0.5/32, fd00::5/128\n", {"10.0.0.0/8, fd00::/8"});
    ASSERT_FALSE(configureBoth(c));
    // No /0 prefix is routed, so the metric stays automatic, and without an MTU line the initial
    // 1500 remains.
    EXPECT_EQ(net.describe(kTunnel),
              "v4 routes=[10.0.0.0/8] addrs=[10.7.0.5/32] mtu=1500 metric=auto dns=[] search=[]\n"
              "v6 routes=[fd00::/8] addrs=[fd00::5/128] mtu=1500 metric=auto dns=[] search=[]\n");
}

TEST_F(ConfigureInterface, StaleAddressOnADisconnectedAdapterIsCleanedAndTheSecondTrySucceeds) {
    net.addInterface(20, "Old VPN", /*up*/ false);
    net.setAddressesDirect(20, net::Family::v4, {*net::IpPrefix::parse("10.7.0.5/24"), *net::IpPrefix::parse("10.8.0.1/24")});
    Config c = conf("Address = 10.7.0.5/32\n", {"0.0.0.0/0"});
    // This setup is not at boot, so success here cannot come from the boot retry; it needs the
    // conflicting address to be removed first.
    ASSERT_FALSE(configureInterface(net::Family::v4, c, kTunnel, setup()));
    EXPECT_EQ(net.interfaceState(kTunnel).v4.addresses, (std::vector{*net::IpPrefix::parse("10.7.0.5/32")}));
    EXPECT_EQ(net.interfaceState(20).v4.addresses, (std::vector{*net::IpPrefix::parse("10.8.0.1/24")}));
    EXPECT_THAT(lines, Contains("Cleaning up stale address 10.7.0.5/24 from interface \xE2\x80\x98Old VPN\xE2\x80\x99"));
}

TEST_F(ConfigureInterface, AddressHeldByAConnectedAdapterFails) {
    net.addInterface(20, "Ethernet", /*up*/ true);
    net.setAddressesDirect(20, net::Family::v4, {*net::IpPrefix::parse("10.7.0.5/24")});
    Config c = conf("Address = 10.7.0.5/32\n", {"0.0.0.0/0"});
    auto err = configureInterface(net::Family::v4, c, kTunnel, setup());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "unable to set ips: The object already exists.");
    // The original error kind must survive under the added message text, so that callers can still
    // test for it.
    EXPECT_TRUE(err->has(os::kObjectAlreadyExists));
    EXPECT_EQ(net.interfaceState(20).v4.addresses.size(), 1u);
}

// "Not found" is retried only while the system boots; other failures never are.
TEST_F(ConfigureInterface, NotFoundIsRetriedAtBootOnly) {
    struct Case {
        const char* name;
        const char* operation;
        std::uint32_t code;
        int failures;
        bool atBoot;
        const char* error;  // empty: success
        int calls;          // of the operation
    };
    // A case that succeeds needs one call more than its failures: 2 failures make 3 calls. The
    // last case never runs out of failures, so it ends with the first call plus 15 retries, 16 in
    // all.
    const Case cases[] = {
        {"routes at boot", "setRoutes", os::kNotFound, 2, true, "", 3},
        {"addresses at boot", "setAddresses", os::kNotFound, 1, true, "", 2},
        {"settings at boot", "setIpInterface", os::kNotFound, 1, true, "", 2},
        {"dns at boot", "setDns", os::kNotFound, 1, true, "", 2},
        {"not at boot", "setRoutes", os::kNotFound, 1, false, "unable to set routes: setRoutes failed", 1},
        {"another error at boot", "setDns", 5, 1, true, "unable to set DNS: setDns failed", 1},
        {"settings", "setIpInterface", 5, 1, false, "unable to set metric and MTU: setIpInterface failed", 1},
        {"unreadable settings are returned as they are", "ipInterface", 5, 1, true, "ipInterface failed", 1},
        {"boot retries end after fifteen", "setRoutes", os::kNotFound, 100, true, "unable to set routes: setRoutes failed", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new network for each case keeps the call counts and any failures left over from
        // reaching the next one.
        FakeNetwork fresh;
        fresh.addInterface(kTunnel, "Halvex");
        fresh.failNext(c.operation, c.code, c.failures);
        std::vector<std::string> log;
        InterfaceSetup s{fresh, fresh, [&](const std::string& l) { log.push_back(l); }, c.atBoot,
                         [] { return std::chrono::milliseconds(3000); }, [](std::chrono::milliseconds) {}};
        auto err = configureInterface(net::Family::v4, conf("Address = 10.7.0.5/32\nDNS = 10.7.0.1\n", {"0.0.0.0/0"}),
                                      kTunnel, s);
        EXPECT_EQ(err ? err->message() : "", c.error);
        auto calls = fresh.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(c.operation) + " 7 v4"), c.calls);
        if (c.atBoot && c.calls > 1) {
            // The T+3s comes from the 3000 ms clock above. The text names the bare operation
            // error, without the prefix that the returned error carries.
            EXPECT_EQ(log.front(), "Retrying interface configuration after failure because system just booted (T+3s): " +
                                       std::string(c.operation) + " failed");
        }
    }
}

TEST(FirewallStrictness, OnlyASinglePeerTakingEverythingIsStrict) {
    struct Case {
        std::vector<std::string> peers;
        bool strict;
    };
    const Case cases[] = {
        {{"0.0.0.0/0, ::/0"}, true},
        {{"::/0"}, true},
        {{"0.0.0.0/0"}, true},
        {{"10.0.0.0/8"}, false},
        {{"0.0.0.0/0", "0.0.0.0/0"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        Config config = conf("DNS = 10.7.0.1\n", c.peers);
        EXPECT_EQ(isFullTunnel(config), c.strict) << ::testing::PrintToString(c.peers);
        fw::FakeFilterEngine engine({"app", "S-1-5-80-1-2-3-4-5"});
        fw::Firewall firewall(engine);
        std::vector<std::string> log;
        ASSERT_FALSE(enableFirewall(config, kTunnel, firewall, [&](const std::string& l) { log.push_back(l); }));
        EXPECT_THAT(log, ElementsAre("Enabling firewall rules"));
        // Compares two truths: exactly four installed filters when not strict, and some other
        // number when strict.
        EXPECT_EQ(engine.installedFilters().size() == 4, !c.strict);
    }
}

TEST(DefaultRoute, TheLowestMetricSumAwayFromTheTunnelWins) {
    FakeNetwork net;
    // The interface index is set equal to the LUID, so the expected result for interface 40 reads
    // {40, 40}.
    auto addDefault = [&](std::uint64_t luid, std::uint32_t routeMetric, std::uint32_t interfaceMetric, bool up) {
        net.addInterface(luid, "if" + std::to_string(luid), up);
        IpInterfaceSettings s;
        s.metric = interfaceMetric;
        net.setSettings(luid, net::Family::v4, s);
        net.addSystemRoute({*net::IpPrefix::parse("0.0.0.0/0"), luid, static_cast<std::uint32_t>(luid), routeMetric});
    };
    // Its sum of 0 would beat the others, so the test fails if the tunnel is not left out.
    // Interface 30 does the same for the down check, with a sum of 10 against 35.
    addDefault(kTunnel, 0, 0, true);    // the tunnel itself
    addDefault(30, 5, 5, false);        // down
    addDefault(40, 10, 25, true);       // 35
    addDefault(50, 20, 15, true);       // 35, a tie: the first wins
    net.addSystemRoute({*net::IpPrefix::parse("10.0.0.0/8"), 60, 60, 0});  // not a default route
    auto found = findDefaultLUID(net::Family::v4, kTunnel, net);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (DefaultRoute{40, 40}));
    // Having no default route is not an error: the result holds a value, and that value is a
    // default DefaultRoute.
    EXPECT_EQ(*findDefaultLUID(net::Family::v6, kTunnel, net), DefaultRoute{});
}

TEST(MtuMonitor, FollowsTheDefaultRouteMinusOverheadAndNeverBelowTheMinimum) {
    auto net = std::make_shared<FakeNetwork>();
    net->addInterface(kTunnel, "Halvex");
    net->addInterface(40, "Ethernet");
    // Reads the settings first and changes only the MTU, so the other fields keep their values.
    auto setMtu = [&](std::uint64_t luid, net::Family f, std::uint32_t mtu) {
        IpInterfaceSettings s = *net->ipInterface(luid, f);
        s.mtu = mtu;
        net->setSettings(luid, f, s);
    };
    net->addSystemRoute({*net::IpPrefix::parse("0.0.0.0/0"), 40, 40, 0});
    net->addSystemRoute({*net::IpPrefix::parse("::/0"), 40, 40, 0});
    setMtu(40, net::Family::v4, 1500);
    setMtu(40, net::Family::v6, 1300);

    auto v4 = monitorMTU(net::Family::v4, kTunnel, net, *net);
    auto v6 = monitorMTU(net::Family::v6, kTunnel, net, *net);
    ASSERT_TRUE(v4 && v6);
    // The first values are set before monitorMTU returns, with no event needed. For v4 1500 − 80
    // is 1420; for v6 1300 − 80 is 1220, which is raised to the minimum of 1280.
    EXPECT_EQ(net->interfaceState(kTunnel).v4.settings.mtu, 1420u);
    EXPECT_EQ(net->interfaceState(kTunnel).v6.settings.mtu, 1280u);

    setMtu(40, net::Family::v4, 600);
    // The new MTU of 600 is already in place, so the unchanged 1420 shows that this event does not
    // cause a recalculation.
    net->fireRoute(net::Family::v4, {40, *net::IpPrefix::parse("10.0.0.0/8")});  // not a default route
    EXPECT_EQ(net->interfaceState(kTunnel).v4.settings.mtu, 1420u);
    net->fireInterface({40, net::Family::v4, InterfaceChange::parameters});
    // 600 − 80 is 520, below the v4 minimum, so 576 is set.
    EXPECT_EQ(net->interfaceState(kTunnel).v4.settings.mtu, 576u);

    v4->clear();
    v6->clear();
    // Clearing the returned registrations must drop the route and the interface watch of both
    // families.
    EXPECT_EQ(net->routeWatchers() + net->interfaceWatchers(), 0);
}

// The interface watch is made to fail, so a route watch registered before it has to be released
// again; a count other than 0 would mean a callback outlives the failed call.
TEST(MtuMonitor, ASecondRegistrationFailureUndoesTheFirst) {
    auto net = std::make_shared<FakeNetwork>();
    net->addInterface(kTunnel, "Halvex");
    net->failNext("watchInterfaces", 5);
    auto result = monitorMTU(net::Family::v4, kTunnel, net, *net);
    ASSERT_FALSE(result);
    EXPECT_EQ(net->routeWatchers(), 0);
}

}  // namespace
}  // namespace halvex::tunnel::testing
