#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "service/wgtunnel/driver/uapi.h"
#include "service/wgtunnel/service/session_keeper.h"
#include "service/wgtunnel/system/testing/fake_network.h"

namespace halvex::tunnel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kTunnelLuid = 9;
constexpr std::uint64_t kEthernetLuid = 2;

Key keyOf(std::uint8_t b) {
    Key k{};
    k.fill(b);
    return k;
}

PeerEndpoint endpoint4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    PeerEndpoint e;
    e.address.family = AddressFamily::ipv4;
    e.address.bytes = {a, b, c, d};
    e.port = port;
    return e;
}

// A full tunnel to one server with a keepalive, and a second peer with neither endpoint
// nor keepalive (one the server side reaches first).
InterfaceConfig runningConfig() {
    InterfaceConfig c;
    c.privateKey = keyOf(0x11);
    c.replacePeers = true;
    PeerConfig server;
    server.publicKey = keyOf(0xaa);
    server.hasKeepalive = true;
    server.persistentKeepalive = 25;
    server.hasEndpoint = true;
    server.endpoint = endpoint4(192, 0, 2, 1, 51820);
    server.allowedIps = {AllowedIp{{AddressFamily::ipv4, {}}, 0}};
    PeerConfig quiet;
    quiet.publicKey = keyOf(0xbb);
    quiet.hasKeepalive = true;
    quiet.allowedIps = {AllowedIp{{AddressFamily::ipv4, {10, 9, 0, 0}}, 16}};
    c.peers = {server, quiet};
    return c;
}

std::string hexOf(std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) s += std::string{digits[b >> 4], digits[b & 15]};
    return s;
}

// What the driver is told, as the userspace driver reads it.
TEST(SessionChanges, AsTheDriverReadsThem) {
    const std::string a = hexOf(0xaa), b = hexOf(0xbb);
    EXPECT_EQ(uapi::setRequest(pathNudge(runningConfig()), 0x4856),
              "set=1\nfwmark=18518\n"
              // the server: endpoint again with the keepalive off, then on (one keepalive now)
              "public_key=" + a + "\nupdate_only=true\nendpoint=192.0.2.1:51820\npersistent_keepalive_interval=0\n"
              "replace_allowed_ips=false\n"
              "public_key=" + a + "\nupdate_only=true\npersistent_keepalive_interval=25\nreplace_allowed_ips=false\n"
              // a peer without a keepalive sends one all the same, and is left without
              "public_key=" + b + "\nupdate_only=true\npersistent_keepalive_interval=0\nreplace_allowed_ips=false\n"
              "public_key=" + b + "\nupdate_only=true\npersistent_keepalive_interval=1\nreplace_allowed_ips=false\n"
              "public_key=" + b + "\nupdate_only=true\npersistent_keepalive_interval=0\nreplace_allowed_ips=false\n"
              "\n");
    // The renewal: every peer anew, whole; the private key is left alone.
    EXPECT_EQ(uapi::setRequest(sessionRenewal(runningConfig()), 0x4856),
              "set=1\nfwmark=18518\nreplace_peers=true\n"
              "public_key=" + a + "\nendpoint=192.0.2.1:51820\npersistent_keepalive_interval=25\n"
              "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n"
              "public_key=" + b + "\npersistent_keepalive_interval=0\nreplace_allowed_ips=true\nallowed_ip=10.9.0.0/16\n"
              "\n");
}

class Keeper : public ::testing::Test {
protected:
    Keeper() { network->addInterface(kEthernetLuid, "Ethernet"); }

    // Ticks of 2 ms, a wake after a tick 1 s late, a nudge as soon as a route changes.
    std::unique_ptr<SessionKeeper> start(SessionTimings timings = {.tick = 2ms, .wakeGap = 1000ms, .pathSettle = 0ms}) {
        SessionKeeper::Dependencies d;
        d.events = network;
        d.luid = kTunnelLuid;
        d.running = runningConfig();
        d.apply = [this](const InterfaceConfig& change) -> Status {
            std::lock_guard lock(mutex);
            applied.push_back(change);
            changed.notify_all();
            if (failApply) return Error("the device is busy");
            return {};
        };
        d.bootClock = [this] {
            std::lock_guard lock(mutex);
            ++ticks;
            changed.notify_all();
            return boot;
        };
        d.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        };
        d.timings = timings;
        return SessionKeeper::start(std::move(d));
    }

    // Waits (within a generous limit) until `count` changes have reached the driver.
    bool appliedCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return applied.size() >= count; });
    }
    // Waits until the keeper has read its clock `n` more times: it has been through that
    // many loops, so whatever it was going to do about earlier events is done.
    void waitTicks(int n) {
        std::unique_lock lock(mutex);
        const int until = ticks + n;
        changed.wait_for(lock, 10s, [&] { return ticks >= until; });
    }
    void sleepFor(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex);
        boot += d;
    }
    // Waits until the keeper has logged `count` lines.
    bool loggedCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return lines.size() >= count; });
    }
    std::vector<InterfaceConfig> appliedSoFar() {
        std::lock_guard lock(mutex);
        return applied;
    }
    std::vector<std::string> logSoFar() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InterfaceConfig> applied;
    std::vector<std::string> lines;
    std::chrono::milliseconds boot{50000};
    int ticks = 0;
    bool failApply = false;
};

TEST_F(Keeper, RoutesOfOtherInterfacesNudgeOncePerBurstAndTheTunnelsOwnNever) {
    // A burst is what arrives within 300 ms of its first event.
    auto keeper = start({.tick = 2ms, .wakeGap = 1000ms, .pathSettle = 300ms});
    network->fireRoute(net::Family::v4, {kTunnelLuid, *net::IpPrefix::parse("0.0.0.0/0")});
    waitTicks(3);
    EXPECT_TRUE(appliedSoFar().empty());

    // A new default route on the other link, then its old address going: one burst.
    network->fireRoute(net::Family::v4, {kEthernetLuid, *net::IpPrefix::parse("0.0.0.0/0")});
    network->fireRoute(net::Family::v4, {kEthernetLuid, *net::IpPrefix::parse("192.168.50.0/24")});
    network->fireRoute(net::Family::v6, {kEthernetLuid, *net::IpPrefix::parse("::/0")});
    ASSERT_TRUE(appliedCount(1));
    waitTicks(3);
    ASSERT_EQ(appliedSoFar().size(), 1u);
    EXPECT_EQ(appliedSoFar()[0], pathNudge(runningConfig()));
    EXPECT_EQ(logSoFar(), std::vector<std::string>{"Network path changed: sending keepalives from the new path"});

    // A later change is a burst of its own.
    network->fireRoute(net::Family::v6, {kEthernetLuid, *net::IpPrefix::parse("::/0")});
    ASSERT_TRUE(appliedCount(2));
}

TEST_F(Keeper, AGapInTheBootClockRenewsTheSessionAndOrdinaryTicksDoNot) {
    auto keeper = start();
    waitTicks(1);
    sleepFor(900ms);  // a late tick, within the gap
    waitTicks(3);
    EXPECT_TRUE(appliedSoFar().empty());

    sleepFor(200s);
    ASSERT_TRUE(appliedCount(1));
    waitTicks(3);
    ASSERT_EQ(appliedSoFar().size(), 1u);
    EXPECT_EQ(appliedSoFar()[0], sessionRenewal(runningConfig()));
    EXPECT_EQ(logSoFar(), std::vector<std::string>{"Resumed after 3m20s: renewing the session"});
}

TEST_F(Keeper, FailuresAreLoggedAndTheWatchGoesOn) {
    network->failNext("watchRoutes", 0);  // the IPv4 route watch cannot be registered
    failApply = true;
    auto keeper = start();
    waitTicks(1);  // the keeper has read the clock once: what follows is a gap
    sleepFor(10s);
    ASSERT_TRUE(appliedCount(1));
    ASSERT_TRUE(loggedCount(3));
    network->fireRoute(net::Family::v6, {kEthernetLuid, *net::IpPrefix::parse("::/0")});
    ASSERT_TRUE(appliedCount(2));
    ASSERT_TRUE(loggedCount(5));
    const std::vector<std::string> log = logSoFar();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "Unable to follow route changes: watchRoutes failed");
    EXPECT_EQ(log[2], "Unable to renew the session: the device is busy");
    EXPECT_EQ(log[4], "Unable to send keepalives: the device is busy");
}

TEST_F(Keeper, EndsWithoutWaitingForItsTick) {
    SessionKeeper::Dependencies d;
    d.events = network;
    d.running = runningConfig();
    d.apply = [](const InterfaceConfig&) -> Status { return {}; };
    d.bootClock = [] { return 0ms; };
    d.log = [](const std::string&) {};
    d.timings.tick = std::chrono::hours(1);
    auto keeper = SessionKeeper::start(std::move(d));
    EXPECT_EQ(network->routeWatchers(), 2);
    const auto began = std::chrono::steady_clock::now();
    keeper.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);  // not the hour
    EXPECT_EQ(network->routeWatchers(), 0);
}

}  // namespace
}  // namespace halvex::tunnel::testing
