#include <gtest/gtest.h>

#include <cstring>

#include "service/wgtunnel/driver/config_block.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/driver/os_error.h"

namespace halvex::tunnel {
namespace {

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.family = AddressFamily::ipv4;
    ip.bytes = {a, b, c, d};
    return ip;
}

IpAddress v6(std::initializer_list<std::uint8_t> bytes) {
    IpAddress ip;
    ip.family = AddressFamily::ipv6;
    std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    return ip;
}

Key keyOf(std::uint8_t fill) {
    Key k;
    k.fill(fill);
    return k;
}

// Two peers: one on IPv4 with a keepalive and two prefixes, one on IPv6 with a preshared key.
InterfaceConfig sampleConfig() {
    InterfaceConfig c;
    c.privateKey = keyOf(0x11);
    c.hasListenPort = true;
    c.listenPort = 51820;

    PeerConfig a;
    a.publicKey = keyOf(0x22);
    a.hasKeepalive = true;
    a.persistentKeepalive = 25;
    a.hasEndpoint = true;
    a.endpoint = {v4(198, 51, 100, 7), 51821};
    a.allowedIps = {{v4(0, 0, 0, 0), 0}, {v6({}), 0}};
    a.txBytes = 1000;
    a.rxBytes = 2000;
    a.lastHandshake = 133000000000000000ULL;

    PeerConfig b;
    b.publicKey = keyOf(0x33);
    b.hasPresharedKey = true;
    b.presharedKey = keyOf(0x44);
    b.hasEndpoint = true;
    b.endpoint = {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 443};
    b.allowedIps = {{v4(10, 7, 0, 0), 16}};
    c.peers = {a, b};
    return c;
}

const std::uint8_t* bytesOf(const std::vector<std::uint64_t>& block) {
    return reinterpret_cast<const std::uint8_t*>(block.data());
}

TEST(ConfigBlock, LaysOutRecordsAtTheirPublishedOffsets) {
    InterfaceConfig c = sampleConfig();
    std::vector<std::uint64_t> block = block::encode(c);
    const std::uint8_t* p = bytesOf(block);
    ASSERT_EQ(block::encodedSize(c), 80u + 136 + 2 * 24 + 136 + 24);

    // Interface: private key and listen port flags, port 51820 little-endian, one count of 2.
    EXPECT_EQ(p[0], 0x02 | 0x04 | 0x08);
    EXPECT_EQ(p[4] | (p[5] << 8), 51820);
    EXPECT_EQ(p[6], 0x11);
    EXPECT_EQ(p[72], 2);

    // First peer at 80: public key, keepalive, endpoint as AF_INET (2) with the port in
    // network order, two prefixes, counters.
    const std::uint8_t* a = p + 80;
    EXPECT_EQ(a[0], 0x01 | 0x04 | 0x08 | 0x20);
    EXPECT_EQ(a[8], 0x22);
    EXPECT_EQ(a[72], 25);
    EXPECT_EQ(a[76], 2);
    EXPECT_EQ(a[78], 51821 >> 8);
    EXPECT_EQ(a[79], 51821 & 0xff);
    EXPECT_EQ(a[80], 198);
    EXPECT_EQ(a[128], 2);
    std::uint64_t rx;
    std::memcpy(&rx, a + 112, 8);
    EXPECT_EQ(rx, 2000u);
    // Its second prefix is ::/0 with family AF_INET6 (23).
    EXPECT_EQ(p[80 + 136 + 24 + 16], 23);

    // Second peer: IPv6 endpoint family at 76, address from byte 84 (after flow info).
    const std::uint8_t* b = p + 80 + 136 + 48;
    EXPECT_EQ(b[0], 0x01 | 0x02 | 0x08 | 0x20);
    EXPECT_EQ(b[40], 0x44);
    EXPECT_EQ(b[76], 23);
    EXPECT_EQ(b[84], 0x20);
    EXPECT_EQ(b[84 + 15], 1);
    EXPECT_EQ(b[136 + 18], 16);
}

TEST(ConfigBlock, ReadsBackWhatItWrote) {
    InterfaceConfig c = sampleConfig();
    std::vector<std::uint64_t> block = block::encode(c);
    Result<InterfaceConfig> back = block::decode(block.data(), block::encodedSize(c));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c);
}

TEST(ConfigBlock, RejectsBlocksShorterThanTheirCounts) {
    InterfaceConfig c = sampleConfig();
    std::vector<std::uint64_t> block = block::encode(c);
    std::size_t full = block::encodedSize(c);
    for (std::size_t size : {std::size_t(0), std::size_t(79), std::size_t(80), std::size_t(80 + 135),
                             std::size_t(80 + 136 + 24), full - 1})
        EXPECT_FALSE(block::decode(block.data(), size).ok()) << size;

    // A peer count far beyond the data is refused, not trusted.
    std::vector<std::uint64_t> header(10, 0);
    reinterpret_cast<std::uint8_t*>(header.data())[72 + 3] = 0xff;
    EXPECT_FALSE(block::decode(header.data(), 80).ok());
    // An allowed-prefix count far beyond the data likewise.
    std::vector<std::uint64_t> withPeer = block::encode(InterfaceConfig{.peers = {PeerConfig{}}});
    reinterpret_cast<std::uint8_t*>(withPeer.data())[80 + 128 + 3] = 0xff;
    EXPECT_FALSE(block::decode(withPeer.data(), 80 + 136).ok());
}

TEST(HandshakeTime, ConvertsFrom1601IntervalsToUnixMilliseconds) {
    struct Case {
        std::uint64_t filetime;
        std::uint64_t ms;
    } cases[] = {
        {0, 0},                                       // never
        {116444736000000000ULL, 0},                   // exactly 1970: not after it
        {116444735000000000ULL, 0},                   // before 1970
        {116444736000010000ULL, 1},                   // one millisecond after
        {116444736000019999ULL, 1},                   // truncated, not rounded
        {133485408000000000ULL, 1704067200000ULL},    // 2024-01-01 00:00:00 UTC
    };
    for (const Case& c : cases) EXPECT_EQ(handshakeUnixMs(c.filetime), c.ms) << c.filetime;
}

TEST(OsErrorText, NamesWindowsErrorNumbers) {
    EXPECT_EQ(osErrorText(5), "Access is denied.");
    EXPECT_EQ(osErrorText(987654), "Windows error 987654");
    Error e = osError(2);
    EXPECT_TRUE(e.has(2));
    EXPECT_EQ(e.message(), "The system cannot find the file specified.");
}

}  // namespace
}  // namespace halvex::tunnel
