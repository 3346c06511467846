// The wireguard-go driver against the real program, in the test's private network namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sys/paths.h"
#include "service/keys/crypto.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/testing/private_network_linux.h"

namespace halvex::tunnel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct KeyPair {
    Key privateKey, publicKey;
};

// Clamping comes before the public key is derived, so the two belong together and the private key
// can be compared with what the device reports back.
KeyPair newKeys() {
    auto crypto = keys::systemCrypto();
    KeyPair k{};
    // EXPECT_FALSE because a Status is true when it holds an error.
    EXPECT_FALSE(crypto->randomBytes(k.privateKey));
    keys::clampPrivateKey(k.privateKey);
    k.publicKey = *crypto->publicKey(k.privateKey);
    return k;
}

IpAddress loopback() {
    IpAddress ip;
    ip.family = AddressFamily::ipv4;
    ip.bytes[0] = 127, ip.bytes[3] = 1;
    return ip;
}

// A device with one peer at 127.0.0.1:peerPort that sends keepalives every second.
InterfaceConfig deviceConfig(const KeyPair& self, std::uint16_t port, const KeyPair& peer, std::uint16_t peerPort) {
    InterfaceConfig c;
    c.privateKey = self.privateKey;
    c.hasListenPort = true;
    c.listenPort = port;
    PeerConfig p;
    p.publicKey = peer.publicKey;
    p.hasEndpoint = true;
    p.endpoint = PeerEndpoint{loopback(), peerPort};
    p.hasKeepalive = true;
    // Keepalives make the device send without any user traffic, which is enough to start a
    // handshake.
    p.persistentKeepalive = 1;
    IpAddress net;
    net.family = AddressFamily::ipv4;
    net.bytes[0] = 10, net.bytes[1] = 99;
    p.allowedIps = {AllowedIp{net, 16}};
    c.peers = {p};
    return c;
}

// Asks the kernel through a new netlink connection each time. If that cannot be opened the answer
// is false as well, so a false alone does not prove that the link is gone.
bool linkExists(const std::string& name) {
    auto netlink = rtnl::Netlink::open();
    return netlink && (*netlink)->linkByName(name).ok();
}

std::string socketOf(const std::string& name) { return sys::dataDir() + "/run/wireguard/" + name + ".sock"; }

// The process that serves a Unix socket, by its peer credentials.
pid_t serverOf(const std::string& path) {
    // For a connected Unix socket, SO_PEERCRED on the client side gives the process that listens
    // on it. This finds the driver process without help from the adapter.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts a path too long for sun_path and still ends it with a zero byte; the connect would then
    // miss the socket.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The credentials are read only after a successful connect. Any failure gives pid 0, which the
    // caller must rule out before using it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        credentials.pid = 0;
    ::close(fd);
    return credentials.pid;
}

// Runs two devices in one network namespace that are each other's peer over loopback, then reads
// the counters of one through a second handle and checks what closing each handle does.
TEST(WireGuardGoDriver, TwoAdaptersHandshakeAndAnotherHandleReadsTheirCounters) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    std::shared_ptr<Driver> driver = systemDriver();
    const KeyPair a = newKeys(), b = newKeys();

    Result<std::unique_ptr<Adapter>> first = driver->createAdapter("hvtest-a", "WireGuard", std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().message();
    Result<std::unique_ptr<Adapter>> second = driver->createAdapter("hvtest-b", "WireGuard", std::nullopt);
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_NE((*first)->luid(), 0u);
    EXPECT_NE((*first)->luid(), (*second)->luid());
    EXPECT_TRUE(std::filesystem::exists(socketOf("hvtest-a"))) << "the control socket sits in the data folder";

    // The loop goes over pointers to the unique_ptrs, since the handles themselves cannot be
    // copied into a list.
    for (auto* adapter : {&*first, &*second}) {
        ASSERT_FALSE((*adapter)->setState(AdapterState::up));
        EXPECT_EQ(*(*adapter)->state(), AdapterState::up);
    }
    // The two configurations mirror each other: the first listens on 51901 and sends to 51902, the
    // second the other way round. Each holds the other's public key, without which no handshake
    // could complete.
    ASSERT_FALSE((*first)->setConfiguration(deviceConfig(a, 51901, b, 51902)));
    ASSERT_FALSE((*second)->setConfiguration(deviceConfig(b, 51902, a, 51901)));

    // What the manager does for stats: a handle of its own, by name.
    Result<std::unique_ptr<Adapter>> opened = driver->openAdapter("hvtest-a");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ((*opened)->luid(), (*first)->luid());
    InterfaceConfig seen;
    // Handshake and counters appear some time after the configuration, so they are polled every 50
    // ms for up to 10 seconds. Running out of time is no failure here; the last reading is kept
    // and the checks below report what is missing.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        Result<InterfaceConfig> read = (*opened)->configuration();
        ASSERT_TRUE(read.ok()) << read.error().message();
        seen = *read;
        if (!seen.peers.empty() && seen.peers[0].lastHandshake != 0 && seen.peers[0].rxBytes > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen.privateKey, a.privateKey);
    EXPECT_EQ(seen.listenPort, 51901);
    ASSERT_EQ(seen.peers.size(), 1u);
    EXPECT_EQ(seen.peers[0].publicKey, b.publicKey);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(seen.peers[0].endpoint, (PeerEndpoint{loopback(), 51902}));
    EXPECT_EQ(seen.peers[0].persistentKeepalive, 1);
    EXPECT_GT(seen.peers[0].txBytes, 0u);
    EXPECT_GT(seen.peers[0].rxBytes, 0u);
    // The handshake time is wall-clock time, so it is compared with system_clock, while the
    // waiting above uses steady_clock, which clock changes cannot disturb.
    const auto nowMs = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::uint64_t handshakeMs = handshakeUnixMs(seen.peers[0].lastHandshake);
    // Accepts a handshake from the last minute up to one second ahead. A wrong starting year or
    // unit in the conversion would land far outside this window.
    EXPECT_GT(handshakeMs, nowMs - 60000);
    EXPECT_LE(handshakeMs, nowMs + 1000);

    // Closing an opened handle leaves the adapter; closing the creating one removes it.
    opened->reset();
    EXPECT_TRUE(linkExists("hvtest-a"));
    // Closing the creating handle must take away the link and the control socket, and both checks
    // follow at once, so the cleanup has to be complete when reset() returns.
    first->reset();
    EXPECT_FALSE(linkExists("hvtest-a"));
    EXPECT_FALSE(std::filesystem::exists(socketOf("hvtest-a")));
    EXPECT_FALSE(driver->openAdapter("hvtest-a").ok()) << "no tunnel: no adapter to open";
}

// The first handle stays open throughout, so the name is taken when it is asked for again. The
// last check makes sure that the refused attempt did not take down the adapter already running.
TEST(WireGuardGoDriver, ASecondAdapterOfTheSameNameIsRefused) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    std::shared_ptr<Driver> driver = systemDriver();
    Result<std::unique_ptr<Adapter>> first = driver->createAdapter("hvtest-c", "WireGuard", std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().message();
    Result<std::unique_ptr<Adapter>> again = driver->createAdapter("hvtest-c", "WireGuard", std::nullopt);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "a tunnel named hvtest-c is already running");
    EXPECT_TRUE(linkExists("hvtest-c"));
}

TEST(WireGuardGoDriver, AProgramThatEndsAtStartIsAnErrorWithItsLastWords) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    ::setenv("HALVEX_WIREGUARD_GO", "/bin/sh", 1);  // "sh -f NAME": no such script
    // The variable is set just around this call and cleared before the assertions: a failing
    // ASSERT leaves the test at once and would pass the setting on to later tests.
    Result<std::unique_ptr<Adapter>> adapter = systemDriver()->createAdapter("hvtest-d", "WireGuard", std::nullopt);
    ::unsetenv("HALVEX_WIREGUARD_GO");
    ASSERT_FALSE(adapter.ok());
    EXPECT_THAT(adapter.error().message(), HasSubstr("wireguard-go ended at start (exit status "));
    EXPECT_THAT(adapter.error().message(), HasSubstr("hvtest-d"));

    ::setenv("HALVEX_WIREGUARD_GO", "/nonexistent/wireguard-go", 1);
    // Here the program cannot be started at all, unlike the shell above, which starts and then
    // exits. The message therefore gives the system's reason and no exit status.
    adapter = systemDriver()->createAdapter("hvtest-d", "WireGuard", std::nullopt);
    ::unsetenv("HALVEX_WIREGUARD_GO");
    ASSERT_FALSE(adapter.ok());
    EXPECT_EQ(adapter.error().message(), "start /nonexistent/wireguard-go: No such file or directory");
}

// Simulates a crash: SIGKILL cannot be caught, so the driver process gets no chance to clean up
// and the interface has to vanish without its help.
TEST(WireGuardGoDriver, ADriverProcessThatDiesTakesItsInterfaceAlong) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    Result<std::unique_ptr<Adapter>> adapter = systemDriver()->createAdapter("hvtest-e", "WireGuard", std::nullopt);
    ASSERT_TRUE(adapter.ok()) << adapter.error().message();
    const pid_t driverPid = serverOf(socketOf("hvtest-e"));
    // Must hold before the kill: with pid 0 the signal would go to the test's own process group.
    ASSERT_GT(driverPid, 0);
    ASSERT_EQ(::kill(driverPid, SIGKILL), 0);
    bool gone = false;
    // kill() returns before the process has ended and its interface is gone, hence the polling for
    // up to 5 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !gone && std::chrono::steady_clock::now() < deadline;) {
        gone = !linkExists("hvtest-e");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
    // The handle is still valid after its process has died; reading through it must give an error
    // that says what could not be reached.
    Result<InterfaceConfig> read = (*adapter)->configuration();
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().message(), HasSubstr("read the tunnel driver: reach the tunnel driver at "));
}

}  // namespace
}  // namespace halvex::tunnel
