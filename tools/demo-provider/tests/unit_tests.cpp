// The demo provider's building blocks: keys, addresses, tokens, tunnels, data, options, logo.

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <vector>

#include "address_pool.h"
#include "command_line.h"
#include "logo.h"
#include "provider_data.h"
#include "test_support.h"
#include "token_store.h"
#include "tunnel_registry.h"
#include "wg_key.h"

namespace halvex::demo {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::testKey;

// 43 characters carry 258 bits for a 256-bit key, so the last two bits must be zero. "Y" is 24
// (011000) and passes; "Z" is 25 (011001) and would be a second spelling of the same key.
// testKey(255) is 42 slashes and an "8", which covers the far end of the alphabet.
TEST(WireGuardKey, AcceptsOnlyCanonicalBase64Of32Bytes) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"mbROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nY=", true},
        {testKey(0), true},
        {testKey(255), true},
        {"mbROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nY", false},    // no pad
        {"mbROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nZ=", false},   // unused bits set
        {"mbROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0n-=", false},   // URL-safe alphabet
        {" bROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nY=", false},   // blank
        {"-bROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nY=", false},   // would read as an option
        {"mbROnmzuqVRexV9RHomLDki4HirMv3KZZ6lKBLqR0nY==", false},  // too long
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isWireGuardKey(c.text), c.valid) << c.text;
}

TEST(AddressPool, NetworkParsingRefusesWhatCannotServe) {
    EXPECT_TRUE(Ipv4Network::parse("10.8.0.0/24"));
    EXPECT_TRUE(Ipv4Network::parse("192.168.100.4/30"));
    for (const char* bad : {"10.8.0.0", "10.8.0.1/24", "10.8.0.0/31", "10.8.0.0/7", "10.8.0/24",
                            "10.8.0.256/24", "10.8.0.0/24x", "a.b.c.d/24", "10.8.0.0/"})
        EXPECT_FALSE(Ipv4Network::parse(bad)) << bad;
}

TEST(AddressPool, HandsOutHostsAfterTheGatewayAndKeepsThemPerOwner) {
    // A /29 holds eight addresses. The network (.0), the gateway (.1) and the broadcast address
    // (.7) are kept back, which leaves five.
    AddressPool pool(*Ipv4Network::parse("10.8.0.0/29"));  // .2 … .6 for devices
    EXPECT_EQ(pool.capacity(), 5u);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) got.push_back(formatIpv4(*pool.acquire("owner" + std::to_string(i))));
    EXPECT_EQ(got, (std::vector<std::string>{"10.8.0.2", "10.8.0.3", "10.8.0.4", "10.8.0.5", "10.8.0.6"}));
    EXPECT_FALSE(pool.acquire("one too many"));
    EXPECT_EQ(formatIpv4(*pool.acquire("owner3")), "10.8.0.5");  // same owner, same address
    // owner1 was second in line and held .3. With the pool full, that is the only address a
    // newcomer can get.
    pool.release("owner1");
    EXPECT_EQ(formatIpv4(*pool.acquire("newcomer")), "10.8.0.3");
}

TEST(TokenStore, AccessTokensExpireAndRefreshTokensWorkOnce) {
    // The clock function keeps a pointer to this object, so it is declared before the store and
    // outlives it.
    test::ManualClock time;
    TokenStore store(1000ms, 60s, time.clock());
    IssuedTokens first = store.issue("u1");
    EXPECT_NE(first.accessToken, first.refreshToken);
    EXPECT_EQ(first.accessToken.size(), 64u);

    std::string user;
    EXPECT_EQ(store.check(first.accessToken, &user), TokenCheck::valid);
    EXPECT_EQ(user, "u1");
    EXPECT_EQ(store.check("made-up", nullptr), TokenCheck::unknown);
    // The token's lifetime is exactly 1000 ms, so this checks the boundary: a token is already
    // expired when its age equals the lifetime. Expired and unknown are separate answers.
    time.advance(1000ms);
    EXPECT_EQ(store.check(first.accessToken, nullptr), TokenCheck::expired);

    // Refreshing works although the access token has expired, because the refresh token has its
    // own lifetime of 60 s. It answers the user together with a new pair of tokens.
    auto renewed = store.refresh(first.refreshToken);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->first, "u1");
    EXPECT_EQ(store.check(renewed->second.accessToken, nullptr), TokenCheck::valid);
    EXPECT_FALSE(store.refresh(first.refreshToken)) << "a used refresh token must not work again";

    // The second pair was issued at 1 s, so its refresh token ends at 61 s; the clock now stands
    // at 62 s.
    time.advance(61s);
    EXPECT_FALSE(store.refresh(renewed->second.refreshToken)) << "an expired refresh token must not work";
}

// Records what the tunnel registry asks of the peer; fails on demand.
class FakeRegistrar : public PeerRegistrar {
public:
    Status addPeer(const std::string& key, const std::string& ip) override {
        // The call is recorded before the failure check, so refused adds show up too. Four
        // characters encode the first three key bytes, enough to tell the test keys apart.
        calls.push_back("add " + key.substr(0, 4) + " " + ip);
        if (failAdds) return Error("peer refused");
        // An empty Status means success; an Error in it means failure.
        return std::nullopt;
    }
    Status removePeer(const std::string& key) override {
        calls.push_back("remove " + key.substr(0, 4));
        return std::nullopt;
    }
    std::vector<std::string> calls;
    bool failAdds = false;
};

class TunnelRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeRegistrar> peer = std::make_shared<FakeRegistrar>();
    TunnelRegistry registry{*Ipv4Network::parse("10.8.0.0/29"), peer};
    const std::string keyA = testKey(1), keyB = testKey(2), keyC = testKey(3);  // "AQEB", "AgIC", "AwMD"
};

TEST_F(TunnelRegistryTest, DeviceKeepsItsAddressAndSwapsItsKeyOnThePeer) {
    auto first = registry.open("u1", "laptop", keyA, 5);
    ASSERT_TRUE(first.grant);
    EXPECT_EQ(first.grant->address, "10.8.0.2/32");
    registry.open("u1", "desktop", keyB, 5);
    auto again = registry.open("u1", "laptop", keyC, 5);  // the laptop came back with a new key
    ASSERT_TRUE(again.grant);
    EXPECT_EQ(again.grant->address, "10.8.0.2/32");
    EXPECT_EQ(peer->calls, (std::vector<std::string>{"add AQEB 10.8.0.2/32", "add AgIC 10.8.0.3/32",
                                                     "remove AQEB", "add AwMD 10.8.0.2/32"}));
    EXPECT_EQ(registry.openTunnels("u1"), 2);
}

// The last argument of open is the limit for that user, here two. A refused open takes no slot,
// each user is counted separately, and closing a tunnel by its key frees a slot at once.
TEST_F(TunnelRegistryTest, DeviceLimitCountsOpenTunnelsOnly) {
    ASSERT_TRUE(registry.open("u1", "one", keyA, 2).grant);
    ASSERT_TRUE(registry.open("u1", "two", keyB, 2).grant);
    EXPECT_EQ(registry.open("u1", "three", keyC, 2).refusal, TunnelRefusal::deviceLimit);
    EXPECT_TRUE(registry.open("u1", "two", keyB, 2).grant)
        << "reconnecting an open device is not a new device";
    EXPECT_TRUE(registry.open("u2", "other user", keyC, 2).grant);
    EXPECT_TRUE(registry.closeKey("u1", keyA));
    // A fourth key is needed here: keyC now belongs to u2, and opening with it would take that
    // tunnel over.
    EXPECT_TRUE(registry.open("u1", "three", testKey(4), 2).grant);
}

// A WireGuard peer is identified by its public key, so adding the same key with another address
// moves it. A remove sent after the second add would cut off the new tunnel, so the list must hold
// the two adds and nothing else. The former owner's tunnel still has to stop counting.
TEST_F(TunnelRegistryTest, KeyMovesBetweenDevicesWithoutBeingRemoved) {
    registry.open("u1", "old", keyA, 5);
    registry.open("u2", "new", keyA, 5);  // another account signed in on the same machine
    EXPECT_EQ(registry.openTunnels("u1"), 0);
    EXPECT_EQ(registry.openTunnels("u2"), 1);
    EXPECT_EQ(peer->calls, (std::vector<std::string>{"add AQEB 10.8.0.2/32", "add AQEB 10.8.0.3/32"}));
}

// Both users call their device "d", which shows that names are separate per user. closeKey refuses
// a key held by somebody else, and closeUser answers how many tunnels it closed, so a repeated
// call gives 0 and does no harm.
TEST_F(TunnelRegistryTest, ClosingTouchesOnlyTheCallersTunnels) {
    registry.open("u1", "d", keyA, 5);
    registry.open("u2", "d", keyB, 5);
    EXPECT_FALSE(registry.closeKey("u2", keyA));
    EXPECT_EQ(registry.openTunnels("u1"), 1);
    EXPECT_EQ(registry.closeUser("u1"), 1);
    EXPECT_EQ(registry.closeUser("u1"), 0);
    EXPECT_EQ(registry.openTunnels("u2"), 1);
    EXPECT_EQ(peer->calls.back(), "remove AQEB");
}

TEST_F(TunnelRegistryTest, RefusedPeerLeavesNoOpenTunnel) {
    peer->failAdds = true;
    // The limit of 1 makes the later open meaningful: if the failed device still held the slot,
    // that open would be refused with deviceLimit. The peer's own error text is passed on in
    // detail.
    auto outcome = registry.open("u1", "d", keyA, 1);
    EXPECT_EQ(outcome.refusal, TunnelRefusal::peerFailed);
    EXPECT_EQ(outcome.detail, "peer refused");
    peer->failAdds = false;
    EXPECT_TRUE(registry.open("u1", "other", keyB, 1).grant)
        << "the failed device must not count against the limit";
}

TEST_F(TunnelRegistryTest, FullNetworkTakesBackIdleAddressesOldestFirst) {
    // Users u0 to u4 take .2 to .6, which fills the /29.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(registry.open("u" + std::to_string(i), "d", testKey(10 + i), 5).grant);
    EXPECT_EQ(registry.open("late", "d", testKey(20), 5).refusal, TunnelRefusal::noAddress);
    // Closing leaves the address reserved for its device until somebody else needs it. u3 closes
    // before u1, yet u1's .3 is expected and not u3's .5, so the order of closing does not decide
    // which address is taken back.
    registry.closeUser("u3");
    registry.closeUser("u1");
    auto late = registry.open("late", "d", testKey(20), 5);
    ASSERT_TRUE(late.grant);
    EXPECT_EQ(late.grant->address, "10.8.0.3/32") << "u1 used its address longest ago";
}

TEST(ProviderData, DefaultServesEveryRegionAndTheDemoUser) {
    ProviderData data = defaultProviderData();
    const User* demo = data.findUser("demo");
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->password, "demo");
    EXPECT_EQ(demo->status, "active");
    EXPECT_FALSE(demo->profile.contains("password"));
    // One country of each client region: americas, europe, asia, middle east, africa.
    for (const char* code : {"US", "DE", "JP", "AE", "ZA"}) {
        bool found = false;
        // The empty default lets a record without a country code count as no match instead of
        // throwing.
        for (const Server& s : data.servers) found |= s.record.value("country_code", "") == code;
        EXPECT_TRUE(found) << code;
    }
    EXPECT_EQ(data.locations.size(), data.servers.size());
}

// An IPv4 or IPv6 address in a data text, alone or with a port or prefix; "" when the
// text is not one.
std::string addressIn(const std::string& text) {
    static const std::regex v4(R"(^(\d{1,3}(\.\d{1,3}){3})([:/]\d+)?$)");
    // At least two colons are required, which keeps "12:30" out. Brackets stay outside the group,
    // so "[fd00::1]:443" gives "fd00::1".
    static const std::regex v6(R"(^\[?([0-9A-Fa-f]*:[0-9A-Fa-f]*:[0-9A-Fa-f:.]*)\]?(:\d+|/\d+)?$)");
    std::smatch m;
    if (std::regex_match(text, m, v4) || std::regex_match(text, m, v6)) return m[1];
    return "";
}

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

// Every address text under `node`, with where it sits.
void collectAddresses(const json& node, const std::string& where,
                      std::vector<std::pair<std::string, std::string>>& found) {
    // The path grows with each level, for example "data.servers[0]", so a failure can name the
    // place. Only values are examined, not object keys; numbers, booleans and null end the descent
    // without a result.
    if (node.is_string()) {
        const std::string address = addressIn(node.get<std::string>());
        if (!address.empty()) found.emplace_back(where, address);
    } else if (node.is_object()) {
        for (const auto& [key, value] : node.items()) collectAddresses(value, where + "." + key, found);
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            collectAddresses(node[i], where + "[" + std::to_string(i) + "]", found);
    }
}

TEST(ProviderData, DefaultAddressesAreLoopbackOnly) {
    // Outside a private network the app reaches every address the provider hands out
    // (the server list is pinged) from this machine's own network: they must stay on it.
    // The tunnel section is the exception: its network, DNS and routes exist only inside
    // a tunnel, whose far end is a server address.
    json data = json::parse(defaultDataText());
    data.erase("tunnel");
    std::vector<std::pair<std::string, std::string>> found;
    collectAddresses(data, "data", found);
    // Guards the loop below, which would pass without checking anything if no address were found.
    EXPECT_GE(found.size(), 16u) << "every server has an address";
    for (const auto& [where, address] : found) EXPECT_TRUE(isLoopback(address)) << where << " = " << address;

    // The checker itself sees what it must.
    for (const char* text : {"198.51.100.11", "10.8.0.1/24", "203.0.113.2:51820", "2001:db8::1", "[fd00::1]:443"})
        EXPECT_FALSE(isLoopback(addressIn(text))) << text;
    EXPECT_EQ(addressIn("New York"), "");
    EXPECT_EQ(addressIn("2025-03-14T09:30:00Z"), "");
    EXPECT_EQ(addressIn("12:30"), "");
}

// A section given in the scenario replaces the built-in one as a whole: the demo user disappears
// once "users" is present. Sections left out, such as the servers, keep their built-in content.
TEST(ProviderData, ScenarioReplacesWholeSectionsOnly) {
    json scenario = {
        {"users", json::array({{{"username", "eve"}, {"password", "pw"}, {"status", "expired"}}})},
        {"versions", {{"windows", {{"latest_build", 9}, {"required", true}}}}}};
    auto data = parseProviderData(scenario, "/data");
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data->users.size(), 1u);
    EXPECT_FALSE(data->findUser("demo"));
    // The scenario gives no id, so the username stands in for it.
    EXPECT_EQ(data->findUser("eve")->id, "eve");
    EXPECT_EQ(data->versions["windows"]["latest_build"], 9);
    EXPECT_FALSE(data->servers.empty()) << "servers come from the built-in data";
}

// A message starts with the section and, in lists, the index counted from zero, so the second of
// two equal users is reported as users[1]. Ids are compared as text, which makes the number 1 and
// the text "1" duplicates. A max_devices of 0 lies just below the allowed range.
TEST(ProviderData, RefusesBrokenDataWithTheFaultNamed) {
    struct Case {
        json scenario;
        std::string error;
    } cases[] = {
        {json::array(), "the data must be a JSON object"},
        {{{"users", json::object()}}, "users: must be a list"},
        {{{"users", json::array({{{"password", "x"}}})}}, "users[0]: needs a \"username\" text"},
        {{{"users",
           json::array({{{"username", "a"}, {"password", "x"}}, {{"username", "a"}, {"password", "y"}}})}},
         "users[1]: username a appears twice"},
        {{{"users", json::array({{{"username", "a"}, {"password", "x"}, {"max_devices", 0}}})}},
         "users[0]: \"max_devices\" must be a whole number from 1 to 1000"},
        {{{"servers", json::array({{{"name", "x"}}})}},
         "servers[0]: needs an \"id\" (a whole number or a text)"},
        {{{"servers", json::array({{{"id", 1}}, {{"id", "1"}}})}}, "servers[1]: id 1 appears twice"},
        {{{"branding", "blue"}}, "branding: must be an object"},
        {{{"versions", {{"windows", 3}}}}, "versions: \"windows\" must be an object"},
        {{{"tunnel", {{"network", "10.8.0.1/24"}, {"peer_public_key", testKey(1)}}}},
         "tunnel: tunnel network 10.8.0.1/24 has host bits set"},
        {{{"tunnel", {{"peer_public_key", "not a key"}}}},
         "tunnel: \"peer_public_key\" must be a WireGuard public key (32 bytes in base64)"},
        {{{"tunnel", {{"peer_public_key", testKey(1)}, {"dns", "1.1.1.1"}}}},
         "tunnel: \"dns\" must be a list of texts"},
    };
    for (const auto& c : cases) {
        auto data = parseProviderData(c.scenario, {});
        // ASSERT stops here because error() is only meaningful when parsing failed.
        ASSERT_FALSE(data) << c.scenario.dump();
        EXPECT_EQ(data.error().message(), c.error);
    }
}

TEST(ProviderData, FileErrorsNameTheFile) {
    test::TempDir dir;
    EXPECT_EQ(loadProviderData(dir.path() / "missing.json").error().message(),
              "cannot open the data file " + (dir.path() / "missing.json").string());
    auto broken = dir.write("broken.json", "{\"users\": [");
    EXPECT_EQ(loadProviderData(broken).error().message(),
              "the data file " + broken.string() + " is not valid JSON");
    // The logo name is relative, and the expected message shows it resolved against the folder of
    // the data file, not the working directory.
    auto logo = dir.write("logo.json", R"({"branding": {"brand_name": "X", "logo_file": "x.png"}})");
    EXPECT_EQ(loadProviderData(logo).error().message(),
              "the data file " + logo.string() + ": the logo file " + (dir.path() / "x.png").string() +
                  " does not exist");
    // The same data file loads once the logo exists. Three bytes of plain text are enough, so
    // loading checks that the file is there but not that it is an image. The path moves from the
    // branding section into logoFile.
    dir.write("x.png", "png");
    auto loaded = loadProviderData(logo);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded->logoFile, dir.path() / "x.png");
    EXPECT_FALSE(loaded->branding.contains("logo_file"));
}

TEST(CommandLine, ReadsOptionsAndRefusesMisfits) {
    auto cl = parseCommandLine({"--port", "8080", "--host", "0.0.0.0", "--base-path", "/v1", "--token-ttl",
                                "250ms", "--wg-interface", "wg0", "--wg-endpoint", "10.0.0.1:51820",
                                "--wg-public-key", testKey(7), "--quiet"});
    ASSERT_TRUE(cl) << cl.error().message();
    EXPECT_EQ(cl->port, 8080);
    EXPECT_EQ(cl->host, "0.0.0.0");
    EXPECT_EQ(cl->basePath, "/v1");
    EXPECT_EQ(cl->tokenTtl, 250ms);
    EXPECT_EQ(cl->wgInterface, "wg0");
    EXPECT_TRUE(cl->quiet);

    // Each case breaks one rule and satisfies those checked before it. The WireGuard cases give
    // all three options, since an incomplete set would already fail with "go together". A zero
    // lifetime is refused just like an unreadable one.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--port"}, "--port needs a value"},
        {{"--port", "70000"}, "--port needs a number from 0 to 65535"},
        {{"--token-ttl", "0"}, "--token-ttl: not a duration: 0"},
        {{"--token-ttl", "5 days"}, "--token-ttl: not a duration: 5 days (use ms, s, m or h)"},
        {{"--cert", "c.pem"}, "--cert and --key go together"},
        {{"--wg-interface", "wg0"}, "--wg-interface, --wg-endpoint and --wg-public-key go together"},
        {{"--wg-interface", "wg0; rm -rf /", "--wg-endpoint", "h:1", "--wg-public-key", testKey(1)},
         "--wg-interface: not an interface name: wg0; rm -rf /"},
        {{"--wg-interface", "wg0", "--wg-endpoint", "h:1", "--wg-public-key", "-x"},
         "--wg-public-key: not a WireGuard public key"},
        {{"--wg-interface", "wg0", "--wg-endpoint", "host", "--wg-public-key", testKey(1)},
         "--wg-endpoint needs HOST:PORT"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommandLine(c.args);
        ASSERT_FALSE(parsed) << c.args[0];
        EXPECT_EQ(parsed.error().message(), c.error);
    }
}

// A number without a unit means seconds. A sign is refused, and so is a unit without a number.
TEST(CommandLine, DurationUnits) {
    EXPECT_EQ(*parseDuration("90"), 90s);
    EXPECT_EQ(*parseDuration("90s"), 90s);
    EXPECT_EQ(*parseDuration("5m"), 300s);
    EXPECT_EQ(*parseDuration("2h"), 7200s);
    EXPECT_EQ(*parseDuration("1ms"), 1ms);
    EXPECT_FALSE(parseDuration("-5"));
    EXPECT_FALSE(parseDuration("s"));
}

TEST(Logo, IsAWellFormedPngOfTheAskedSize) {
    std::string png = drawShieldLogoPng(64, 0xFF112233);
    // The 8-byte signature and the IHDR chunk (4 length, 4 type, 13 data, 4 CRC) make 33 bytes, so
    // a complete file must be longer. This also keeps the fixed offsets below in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // PNG stores numbers with the high byte first. Each char goes through uint8_t because a signed
    // char such as 0x89 would otherwise widen to 0xFFFFFF89 and spoil the upper bits.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) |
               (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 64u);
    EXPECT_EQ(be32(20), 64u);
    // Every chunk's CRC matches, and the image data inflates to one filter byte plus 64
    // RGBA pixels per row.
    std::string idat;
    for (std::size_t at = 8; at < png.size();) {
        std::uint32_t length = be32(at);
        // The CRC covers the type and the data but not the length field, so the slice starts at
        // the type.
        std::string typed = png.substr(at + 4, 4 + length);
        EXPECT_EQ(be32(at + 8 + length),
                  crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        // Image data may be split over several IDAT chunks that form one zlib stream, so they are
        // joined before inflating.
        if (typed.substr(0, 4) == "IDAT") idat += typed.substr(4);
        // Length, type and CRC take 12 bytes besides the data: IHDR starts at 8 with 13 data
        // bytes, and the next chunk starts at 33.
        at += 12 + length;
    }
    // 64 rows of 257 bytes make 16448. The 16 spare bytes let slightly oversized output appear as
    // a wrong size instead of a failed inflate.
    std::vector<Bytef> pixels(64 * (64 * 4 + 1) + 16);
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    uLongf size = pixels.size();
    ASSERT_EQ(uncompress(pixels.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    EXPECT_EQ(size, 64u * (64 * 4 + 1));
    // The corner is transparent, the middle is the fill colour, opaque.
    EXPECT_EQ(pixels[1 + 3], 0);
    // Row 32 starts at 32 * 257 = 8224; one filter byte and 32 pixels of four bytes lead to 8353.
    // The bytes are compared as stored, without undoing a row filter, so the check relies on
    // unfiltered rows. The colour was given as ARGB, while PNG keeps alpha last.
    std::size_t middle = 32 * (64 * 4 + 1) + 1 + 32 * 4;
    EXPECT_EQ(pixels[middle], 0x11);
    EXPECT_EQ(pixels[middle + 1], 0x22);
    EXPECT_EQ(pixels[middle + 2], 0x33);
    EXPECT_EQ(pixels[middle + 3], 255);
}

// Eight digits are read as alpha, red, green, blue. Six digits get full alpha, three are doubled
// first ("fff" becomes "ffffff"), and the leading # is optional. Text of another length or without
// hex digits gives the second argument back, here 7.
TEST(Logo, ColourTexts) {
    EXPECT_EQ(parseArgb("#FF0EA5E9", 0), 0xFF0EA5E9u);
    EXPECT_EQ(parseArgb("0ea5e9", 0), 0xFF0EA5E9u);
    EXPECT_EQ(parseArgb("#fff", 0), 0xFFFFFFFFu);
    EXPECT_EQ(parseArgb("blue", 7), 7u);
    EXPECT_EQ(parseArgb("#12345", 7), 7u);
}

}  // namespace
}  // namespace halvex::demo
