/*
 * Checks the text protocol spoken with the tunnel device, in both directions. A configuration goes
 * through setRequest and the resulting lines are compared; a written reply goes through parseGet
 * and the resulting fields are compared. The remaining cases cover replies that are empty, report
 * an errno or hold unreadable values. No device is needed, since both functions work on strings.
 */
#include "service/wgtunnel/driver/uapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvex::tunnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Key keyOf(std::uint8_t b) {
    Key k;
    k.fill(b);
    return k;
}

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.family = AddressFamily::ipv4;
    ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
    return ip;
}

// The address ::, which relies on the bytes of a new IpAddress being zero; the expected "::/0"
// below confirms it.
IpAddress v6Any() {
    IpAddress ip;
    ip.family = AddressFamily::ipv6;
    return ip;
}

// Compares the whole text, so a moved, missing or extra line fails the test. Device lines come
// before the first public_key, and the lines after it belong to that peer.
TEST(UapiSetRequest, FullTunnelWithEveryFieldInTheDevicesOrder) {
    InterfaceConfig config;
    config.privateKey = keyOf(0x11);
    config.hasListenPort = true;
    config.listenPort = 51820;
    PeerConfig peer;
    peer.publicKey = keyOf(0xAB);
    peer.hasPresharedKey = true;
    peer.presharedKey = keyOf(0x01);
    peer.hasEndpoint = true;
    peer.endpoint = PeerEndpoint{v4(203, 0, 113, 7), 443};
    peer.hasKeepalive = true;
    peer.persistentKeepalive = 25;
    peer.allowedIps = {AllowedIp{v4(0, 0, 0, 0), 0}, AllowedIp{v6Any(), 0}};
    config.peers = {peer};

    // The mark is passed in hex and written in decimal: 0x4856 is 18518. Keys are 64 lowercase hex
    // digits, so 32 bytes of 0xAB become "ab" 32 times. The empty line at the end closes the
    // request.
    EXPECT_EQ(uapi::setRequest(config, 0x4856),
              "set=1\n"
              "private_key=" + std::string(64, '1') + "\n"
              "listen_port=51820\n"
              "fwmark=18518\n"
              "replace_peers=true\n"
              "public_key=" + [] { std::string s; for (int i = 0; i < 32; ++i) s += "ab"; return s; }() + "\n"
              "preshared_key=" + [] { std::string s; for (int i = 0; i < 32; ++i) s += "01"; return s; }() + "\n"
              "endpoint=203.0.113.7:443\n"
              "persistent_keepalive_interval=25\n"
              "replace_allowed_ips=true\n"
              "allowed_ip=0.0.0.0/0\n"
              "allowed_ip=::/0\n"
              "\n");
}

TEST(UapiSetRequest, FlagsDecideWhatIsReplaced) {
    InterfaceConfig config;
    // Has to be switched off by hand: the test above leaves this flag and replacePeers alone and
    // gets both lines.
    config.hasPrivateKey = false;
    config.replacePeers = false;
    PeerConfig removed;
    removed.publicKey = keyOf(2);
    removed.remove = true;
    // Given on purpose, to show that a peer being removed has its prefixes left out.
    removed.allowedIps = {AllowedIp{v4(10, 0, 0, 0), 8}};
    PeerConfig updated;
    updated.publicKey = keyOf(3);
    updated.updateOnly = true;
    updated.replaceAllowedIps = false;
    updated.hasEndpoint = true;
    IpAddress v6;
    v6.family = AddressFamily::ipv6;
    v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    updated.endpoint = PeerEndpoint{v6, 51820};
    config.peers = {removed, updated};

    const std::string text = uapi::setRequest(config, 0);
    EXPECT_THAT(text, Not(HasSubstr("private_key")));
    EXPECT_THAT(text, Not(HasSubstr("replace_peers")));
    std::string removedKey;
    for (int i = 0; i < 32; ++i) removedKey += "02";
    // The next peer's public_key directly after remove=true proves that no allowed_ip line was
    // written in between.
    EXPECT_THAT(text, HasSubstr("=" + removedKey + "\nremove=true\npublic_key="));  // nothing else for it
    // An IPv6 endpoint needs brackets to keep the port apart from the address. The closing "\n\n"
    // shows that no allowed_ip line follows for this peer.
    EXPECT_THAT(text, HasSubstr("update_only=true\nendpoint=[2001:db8::1]:51820\nreplace_allowed_ips=false\n\n"));
}

TEST(UapiGet, ReadsPeersCountersAndHandshakeAs1601Time) {
    // Each public_key line starts a new peer, so the second one ends the first peer's fields. The
    // second peer has no endpoint or prefixes, which must be accepted.
    const std::string reply =
        "private_key=" + std::string(64, 'a') + "\n"
        "listen_port=40000\n"
        "fwmark=18518\n"
        "public_key=" + std::string(64, 'b') + "\n"
        "preshared_key=" + std::string(64, '0') + "\n"
        "protocol_version=1\n"
        "endpoint=[2001:db8::5]:51820\n"
        "last_handshake_time_sec=1700000000\n"
        "last_handshake_time_nsec=123456789\n"
        "tx_bytes=1000\n"
        "rx_bytes=2000\n"
        "persistent_keepalive_interval=25\n"
        "allowed_ip=10.8.0.0/24\n"
        "allowed_ip=::/0\n"
        "public_key=" + std::string(64, 'c') + "\n"
        "last_handshake_time_sec=0\n"
        "last_handshake_time_nsec=0\n"
        "tx_bytes=5\n"
        "rx_bytes=0\n"
        "errno=0\n"
        "\n";
    Result<InterfaceConfig> config = uapi::parseGet(reply);
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->privateKey, keyOf(0xAA));
    EXPECT_EQ(config->listenPort, 40000);
    ASSERT_EQ(config->peers.size(), 2u);
    const PeerConfig& first = config->peers[0];
    EXPECT_EQ(first.publicKey, keyOf(0xBB));
    EXPECT_FALSE(first.hasPresharedKey);
    EXPECT_EQ(first.endpoint.port, 51820);
    EXPECT_EQ(first.endpoint.address.family, AddressFamily::ipv6);
    EXPECT_EQ(first.txBytes, 1000u);
    EXPECT_EQ(first.rxBytes, 2000u);
    EXPECT_EQ(first.persistentKeepalive, 25);
    EXPECT_EQ(first.allowedIps.size(), 2u);
    // The device counts from 1970 in seconds and nanoseconds, the field from 1601 in steps of 100
    // ns. The first number is the distance between the two starts; each second adds 10000000
    // steps, and 123456789 ns is cut to 1234567 steps. Converted back to milliseconds this leaves
    // 123 after the whole seconds.
    EXPECT_EQ(first.lastHandshake, 116444736000000000ULL + 1700000000ULL * 10000000ULL + 1234567ULL);
    EXPECT_EQ(handshakeUnixMs(first.lastHandshake), 1700000000123ULL);
    // Adding the 1601 offset to a zero time would turn "never" into a handshake in 1970, so zero
    // has to stay zero.
    EXPECT_EQ(config->peers[1].lastHandshake, 0u) << "never is 0, not the epoch";
    EXPECT_EQ(config->peers[1].txBytes, 5u);
}

// A value that cannot be read may be key material, so the expected messages name the field and
// leave its content out. The zz key has the right length of 64, so it is the digits that fail, not
// the length.
TEST(UapiGet, ErrorsNeverRepeatAValue) {
    struct Case {
        std::string reply;
        std::string text;
    } cases[] = {
        {"errno=2\n\n", "reading the device configuration failed: errno 2"},
        {"", "reading the device configuration failed: the device gave no answer"},
        {"private_key=zz" + std::string(62, 'z') + "\nerrno=0\n\n", "the device's configuration has an unreadable private_key"},
        {"public_key=" + std::string(64, 'b') + "\ntx_bytes=-1\nerrno=0\n\n",
         "the device's configuration has an unreadable tx_bytes"},
    };
    for (const Case& c : cases) {
        Result<InterfaceConfig> config = uapi::parseGet(c.reply);
        ASSERT_FALSE(config.ok()) << c.reply;
        EXPECT_EQ(config.error().message(), c.text);
    }
    // A Status is true when it holds an error, so false means that errno=0 passed.
    EXPECT_FALSE(uapi::checkErrno("errno=0\n\n", "x"));
    // The device's errno is not a Windows error number. Keeping it as the code would let 22 be
    // mistaken for the Windows error 22.
    EXPECT_FALSE(uapi::checkErrno("errno=22\n\n", "configuring")->osCode().has_value());
}

}  // namespace
}  // namespace halvex::tunnel
