/*
 * Checks that tunnelFile turns a connect request into the exact configuration text or into the
 * error of the first failing check, and that splitEndpoint and joinEndpoint undo each other up to
 * normal form. The fixture gives each test its own temporary folder holding one user's key file,
 * and a caller carrying that user's SID. Tests start from a request that is known to pass, change
 * what they are about, and compare text or error messages. The messages are compared literally, so
 * rewording one in the code breaks these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "service/config/endpoint.h"
#include "service/config/tunnel_file.h"
#include "service/wgtunnel/conf/config.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

// Both keys are 44 base64 characters ending in one "=", which makes 11 * 3 - 1 = 32 bytes, the
// length tunnelFile demands of the server key.
const std::string kDeviceKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kServerKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const char* kSid = "S-1-22-1-1000";

// GoogleTest builds a new fixture object for each test, so a test may change `caller` or add key
// files without affecting the next one.
class TunnelFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run side by side from sharing a folder,
        // which TearDown of one would delete under the other.
        dir = fs::temp_directory_path() / ("halvex-tf-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "keys");
        // The store finds a key by its path, keys/<SID>.key under the folder it is given. The
        // temporary stream closes at the end of this statement, so the key is on disk before a
        // test reads it.
        std::ofstream(dir / "keys" / (std::string(kSid) + ".key")) << kDeviceKey;
        caller.sid = kSid;
    }
    // Runs after a failed ASSERT too, so key files do not pile up in the temporary folder.
    void TearDown() override { fs::remove_all(dir); }

    // Passes every check and sets each optional field, so a case that changes one field can fail
    // only because of that field. Changing a value here also changes what the exact-text test must
    // expect.
    static Request typical() {
        Request r;
        r.op = "connect";
        r.address = "10.7.0.5/32";
        // The IPv6 server is spelled out in full on purpose: the expected text has
        // 2606:4700:4700::1111, which shows that the parsed address is written and not the
        // caller's spelling.
        r.dns = {"10.7.0.1", "2606:4700:4700:0:0:0:0:1111"};
        r.mtu = 1380;
        r.peerPublicKey = kServerKey;
        r.endpoint = "vpn.example.com:51820";
        r.allowedIps = {"0.0.0.0/0", "::/0"};
        r.keepalive = 25;
        return r;
    }

    fs::path dir;
    Caller caller;
    // Stores in the tests are locals built on *crypto, so they are gone before this member is
    // destroyed.
    std::unique_ptr<keys::Crypto> crypto = keys::systemCrypto();
};

// Pins the whole file at once: section order, line order, the blank line between sections and the
// final line feed. The table test below looks only for single lines and would miss a line that
// moved.
TEST_F(TunnelFileTest, TypicalRequestGivesTheExactText) {
    keys::DeviceKeyStore keysHere(dir, nullptr, *crypto);
    auto text = tunnelFile(caller, typical(), keysHere);
    // Must be an ASSERT, since the next statement reads the text, which a failed result does not
    // have.
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text,
              "[Interface]\n"
              "PrivateKey = " + kDeviceKey + "\n"
              "Address = 10.7.0.5/32\n"
              "DNS = 10.7.0.1, 2606:4700:4700::1111\n"
              "MTU = 1380\n"
              "\n"
              "[Peer]\n"
              "PublicKey = " + kServerKey + "\n"
              "Endpoint = vpn.example.com:51820\n"
              "AllowedIPs = 0.0.0.0/0, ::/0\n"
              "PersistentKeepalive = 25\n");
}

// Each case changes the typical request; `lines` must all appear in the text (or `absent`
// must not), or `error` is the expected failure.
struct Case {
    // Goes into every failure message of the loop, as the cases share one test body and could not
    // be told apart otherwise.
    const char* name;
    // Edits a fresh typical request in place, so a case names only the fields it is about.
    std::function<void(Request&)> change;
    std::string error;                // empty: must succeed
    std::vector<std::string> lines;   // present in the text
    std::vector<std::string> absent;  // not present in the text
};

// Follows the order of checks in tunnelFile and tries limits from both sides: 576 and 9000 pass as
// MTU while 575 and 9001 fail, and 65535 passes as keepalive while 65536 fails. Members left out
// of a case are empty, so an error case stops after its message. Expected lines end in a line
// feed, so that "MTU = 576" could not match a longer number such as 5760.
TEST_F(TunnelFileTest, ValidationAndEdgeCases) {
    const Case cases[] = {
        // Step 1: the tunnel address.
        {"host bits kept", [](Request& r) { r.address = "10.7.0.5/24"; }, "", {"Address = 10.7.0.5/24\n"}},
        {"IPv6 address", [](Request& r) { r.address = "FD00::0005/64"; }, "", {"Address = fd00::5/64\n"}},
        {"no prefix length", [](Request& r) { r.address = "10.7.0.5"; }, "bad tunnel address"},
        {"empty address", [](Request& r) { r.address = ""; }, "bad tunnel address"},
        {"prefix too long", [](Request& r) { r.address = "10.7.0.5/33"; }, "bad tunnel address"},
        // Step 2: DNS servers.
        {"empty DNS", [](Request& r) { r.dns.clear(); }, "", {}, {"DNS"}},
        {"DNS name", [](Request& r) { r.dns = {"dns.example.com"}; }, "bad DNS server"},
        {"DNS empty entry", [](Request& r) { r.dns = {"10.0.0.1", " "}; }, "bad DNS server"},
        {"DNS with zone", [](Request& r) { r.dns = {"fe80::1%eth0"}; }, "bad DNS server"},
        // Step 3: MTU.
        {"MTU 0", [](Request& r) { r.mtu = 0; }, "", {"MTU = 1420\n"}},
        {"MTU 576", [](Request& r) { r.mtu = 576; }, "", {"MTU = 576\n"}},
        {"MTU 9000", [](Request& r) { r.mtu = 9000; }, "", {"MTU = 9000\n"}},
        {"MTU 575", [](Request& r) { r.mtu = 575; }, "bad MTU"},
        {"MTU 9001", [](Request& r) { r.mtu = 9001; }, "bad MTU"},
        {"MTU negative", [](Request& r) { r.mtu = -1420; }, "bad MTU"},
        // Step 4: the server key.
        {"server key 16 bytes", [](Request& r) { r.peerPublicKey = "AAAAAAAAAAAAAAAAAAAAAA=="; }, "bad server key"},
        {"server key not base64", [](Request& r) { r.peerPublicKey = "not a key"; }, "bad server key"},
        {"server key empty", [](Request& r) { r.peerPublicKey = ""; }, "bad server key"},
        // Step 5: the endpoint.
        {"IPv4 endpoint", [](Request& r) { r.endpoint = "192.0.2.1:51820"; }, "", {"Endpoint = 192.0.2.1:51820\n"}},
        {"IPv6 endpoint", [](Request& r) { r.endpoint = "[2001:DB8:0::1]:51820"; }, "",
         {"Endpoint = [2001:db8::1]:51820\n"}},
        {"IPv4-mapped endpoint", [](Request& r) { r.endpoint = "[::ffff:192.0.2.1]:443"; }, "",
         {"Endpoint = [::ffff:192.0.2.1]:443\n"}},
        {"port 0 after a name", [](Request& r) { r.endpoint = "vpn.example.com:0"; }, "bad server port"},
        {"port 0 after an address", [](Request& r) { r.endpoint = "192.0.2.1:0"; }, "bad server port"},
        {"port too large", [](Request& r) { r.endpoint = "vpn.example.com:65536"; }, "bad server port"},
        {"port not a number", [](Request& r) { r.endpoint = "vpn.example.com:http"; }, "bad server port"},
        {"underscore in name", [](Request& r) { r.endpoint = "vpn_1.example.com:51820"; }, "bad server name"},
        {"IPv6 without brackets", [](Request& r) { r.endpoint = "2001:db8::1:51820"; }, "bad server name"},
        {"bare port", [](Request& r) { r.endpoint = "51820"; }, "bad server address"},
        {"colon first", [](Request& r) { r.endpoint = ":51820"; }, "bad server address"},
        {"empty endpoint", [](Request& r) { r.endpoint = ""; }, "bad server address"},
        {"name too long", [](Request& r) { r.endpoint = std::string(254, 'a') + ":1"; }, "bad server name"},
        // Step 6: allowed addresses.
        {"host bits cleared", [](Request& r) { r.allowedIps = {"10.1.2.3/8", "fd00::1/64"}; }, "",
         {"AllowedIPs = 10.0.0.0/8, fd00::/64\n"}},
        {"empty allowed list", [](Request& r) { r.allowedIps.clear(); }, "", {"AllowedIPs = 0.0.0.0/0, ::/0\n"}},
        {"allowed without length", [](Request& r) { r.allowedIps = {"10.0.0.1"}; }, "bad allowed address"},
        {"allowed garbage", [](Request& r) { r.allowedIps = {"0.0.0.0/0", "all"}; }, "bad allowed address"},
        // Step 7: keepalive.
        {"keepalive 0", [](Request& r) { r.keepalive = 0; }, "", {}, {"PersistentKeepalive"}},
        {"keepalive 65535", [](Request& r) { r.keepalive = 65535; }, "", {"PersistentKeepalive = 65535\n"}},
        {"keepalive -1", [](Request& r) { r.keepalive = -1; }, "bad keepalive"},
        {"keepalive 65536", [](Request& r) { r.keepalive = 65536; }, "bad keepalive"},
        // The first failing step wins.
        {"order", [](Request& r) { r.mtu = 1; r.keepalive = -1; r.address = "x"; }, "bad tunnel address"},
        // Surrounding blanks are ignored in every text field.
        {"blanks",
         [](Request& r) {
             // Uses /24 where the typical request has /32, so the expected line can only come from
             // this value.
             r.address = " 10.7.0.5/24\t";
             r.dns = {" 10.7.0.1 "};
             // The decoder takes no white space: untrimmed, these 46 characters would already fail
             // its multiple-of-four check.
             r.peerPublicKey = "\t" + kServerKey + " ";
             r.endpoint = "  vpn.example.com:51820\n";
             r.allowedIps = {" 10.1.2.3/8 "};
         },
         "",
         {"Address = 10.7.0.5/24\n", "DNS = 10.7.0.1\n", "PublicKey = " + kServerKey + "\n",
          "Endpoint = vpn.example.com:51820\n", "AllowedIPs = 10.0.0.0/8\n"}},
    };
    keys::DeviceKeyStore keysHere(dir, nullptr, *crypto);
    for (const auto& c : cases) {
        // Starting afresh keeps one case's change from leaking into the next.
        Request r = typical();
        c.change(r);
        auto text = tunnelFile(caller, r, keysHere);
        if (!c.error.empty()) {
            // An ASSERT ends the whole test, so the cases after this one do not run; an EXPECT
            // reports and goes on.
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(text) << c.name << ": " << text.error().message();
        for (const auto& line : c.lines) EXPECT_NE(text->find(line), std::string::npos) << c.name << ": " << line;
        // Searches the whole text, both keys included, so an absent word must not happen to occur
        // inside a key.
        for (const auto& word : c.absent) EXPECT_EQ(text->find(word), std::string::npos) << c.name << ": " << word;
        // Everything written reads back with the tunnel service's reader.
        auto cfg = tunnel::parseConfig(*text, "Halvex");
        EXPECT_TRUE(cfg) << c.name << ": " << (cfg ? "" : cfg.error().message());
    }
}

// Covers the last input tunnelFile fetches, the device key, with a request that is otherwise good.
// First the store refuses the SID, then it has no key yet for a valid one.
TEST_F(TunnelFileTest, DeviceKeyFailures) {
    keys::DeviceKeyStore keysHere(dir, nullptr, *crypto);
    caller.sid = "not a SID";
    auto text = tunnelFile(caller, typical(), keysHere);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "could not read the device key");
    // The outer message is fixed, and the store's own reason travels as the cause. It is checked
    // for null first because the next line dereferences it.
    ASSERT_NE(text.error().cause(), nullptr);
    EXPECT_EQ(text.error().cause()->message(), "bad user");

    // A user without a key gets one on the way.
    caller.sid = "S-1-22-1-1001";
    // Same store as before: the refused SID must not keep it from serving the next user. SetUp
    // wrote a key only for the user ending in 1000, so this one has to be created.
    text = tunnelFile(caller, typical(), keysHere);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_TRUE(fs::exists(dir / "keys" / "S-1-22-1-1001.key"));
}

// Needs no fixture, as these functions work on text alone. Splitting drops the brackets of an IPv6
// host and joining puts them back. The joined text can differ from the input: "VPN-1:0443" gives
// port 443 and comes back as "VPN-1:443", with the case of the name kept, while the IPv6 hex
// digits turn to lower case.
TEST(Endpoint, SplitAndJoin) {
    // Hides the outer Case inside this test; `joined` is kept apart from `in` because the round
    // trip normalizes.
    struct Case {
        const char* in;
        const char* host;
        int port;
        const char* joined;
    } cases[] = {
        {"192.0.2.1:51820", "192.0.2.1", 51820, "192.0.2.1:51820"},
        {"[2001:db8::1]:1", "2001:db8::1", 1, "[2001:db8::1]:1"},
        {"[::FFFF:192.0.2.1]:65535", "::ffff:192.0.2.1", 65535, "[::ffff:192.0.2.1]:65535"},
        {"vpn.example.com:443", "vpn.example.com", 443, "vpn.example.com:443"},
        {"VPN-1:0443", "VPN-1", 443, "VPN-1:443"},
        // Not an address, so taken as a name; resolving it is someone else's job.
        {"999.1.1.1:53", "999.1.1.1", 53, "999.1.1.1:53"},
    };
    for (const auto& c : cases) {
        auto hp = splitEndpoint(c.in);
        ASSERT_TRUE(hp) << c.in << ": " << hp.error().message();
        EXPECT_EQ(hp->host, c.host);
        EXPECT_EQ(hp->port, c.port);
        EXPECT_EQ(joinEndpoint(hp->host, hp->port), c.joined);
    }
    // Brackets are for IPv6 only, so an IPv4 address inside them is refused as a name.
    EXPECT_EQ(splitEndpoint("[10.0.0.1]:53").error().message(), "bad server name");
    // Here the colons belong to the address; nothing follows the closing bracket, so it is the
    // port that is missing.
    EXPECT_EQ(splitEndpoint("[2001:db8::1]").error().message(), "bad server port");
    EXPECT_EQ(splitEndpoint("vpn.example.com:-1").error().message(), "bad server port");
}

}  // namespace
}  // namespace halvex::svc
