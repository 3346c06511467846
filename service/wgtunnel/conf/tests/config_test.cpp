/*
 * Drives the configuration reader through its public functions: one long text that must read
 * correctly, a table of malformed texts with the message each must give, the rule for tunnel
 * names, and a load from a real file. Texts are joined from string pieces and the key constants
 * below, so line numbers in expected messages follow from the "\n" characters in those pieces.
 * Messages in the table are compared whole, so a new wording in the parser needs the same change
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "service/keys/base64.h"
#include "service/wgtunnel/conf/config.h"

namespace halvex::tunnel {
namespace {

// 32 bytes take 44 base64 characters, the last being "=" padding. The public keys differ because
// two peers may not share one; kPub2 also stands in as a preshared key, which has the same form.
const std::string kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string kPub2 = "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=";

// The text mixes forms that must read alike: a byte order mark in front, CRLF and plain LF line
// ends, names in other letter cases, spaces or none around "=", a comment after a value, and a
// last line without a line end.
TEST(Config, ReadsEveryKey) {
    const std::string text =
        "\xEF\xBB\xBF# a full configuration\r\n"
        "[interface]\r\n"
        "privatekey = " + kPriv + "\r\n"
        "  Address=10.7.0.5/24 , fd00::5/64   # host bits stay\n"
        "Address = 10.7.0.5/24, 10.8.0.1\n"
        "DNS = 10.7.0.1, 2001:4860:4860:0:0:0:0:8888, corp.example\n"
        "MTU = 1380\n"
        "ListenPort = 51820\n"
        "PostUp = echo up\n"
        "\n"
        "[Peer]\n"
        "PublicKey = " + kPub + "\n"
        "PresharedKey = " + kPub2 + "\n"
        "Endpoint = [2001:DB8::1]:51820\n"
        "AllowedIPs = 10.1.2.3/8, 10.0.0.0/8\n"
        "AllowedIPs = ::/0\n"
        "PersistentKeepalive = 25\n"
        "[PEER]\n"
        "PublicKey = " + kPub2 + "\n"
        "Endpoint = vpn-1.example.com:443\n"
        "PersistentKeepalive = off";
    auto cfg = parseConfig(text, "Halvex");
    // ASSERT leaves the test on failure, so the dereferences below run only on a successful
    // result; the size checks protect the indexing in the same way.
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->name, "Halvex");
    EXPECT_EQ(keys::base64Encode(cfg->iface.privateKey), kPriv);
    ASSERT_EQ(cfg->iface.addresses.size(), 3u);
    EXPECT_EQ(cfg->iface.addresses[0].toString(), "10.7.0.5/24");
    EXPECT_EQ(cfg->iface.addresses[1].toString(), "fd00::5/64");
    EXPECT_EQ(cfg->iface.addresses[2].toString(), "10.8.0.1/32");
    // The three DNS entries are split by kind: two addresses land in dns, the name in dnsSearch.
    ASSERT_EQ(cfg->iface.dns.size(), 2u);
    EXPECT_EQ(cfg->iface.dns[1].toString(), "2001:4860:4860::8888");
    EXPECT_EQ(cfg->iface.dnsSearch, std::vector<std::string>{"corp.example"});
    EXPECT_EQ(cfg->iface.mtu, 1380);
    EXPECT_EQ(cfg->iface.listenPort, 51820);
    EXPECT_EQ(cfg->iface.postUp, "echo up");

    ASSERT_EQ(cfg->peers.size(), 2u);
    const Peer& p = cfg->peers[0];
    EXPECT_EQ(keys::base64Encode(p.publicKey), kPub);
    ASSERT_TRUE(p.presharedKey);
    ASSERT_TRUE(p.endpoint);
    // Written as 2001:DB8::1 in brackets; the host is stored without them in lower case, and
    // toString() puts them back.
    EXPECT_EQ(p.endpoint->host, "2001:db8::1");
    EXPECT_EQ(p.endpoint->toString(), "[2001:db8::1]:51820");
    ASSERT_EQ(p.allowedIps.size(), 2u);  // 10.1.2.3/8 reduced, then the duplicate dropped
    EXPECT_EQ(p.allowedIps[0].toString(), "10.0.0.0/8");
    EXPECT_EQ(p.allowedIps[1].toString(), "::/0");
    EXPECT_EQ(p.persistentKeepalive, 25);

    const Peer& q = cfg->peers[1];
    ASSERT_TRUE(q.endpoint);
    EXPECT_EQ(q.endpoint->host, "vpn-1.example.com");  // names are not resolved here
    EXPECT_FALSE(q.endpoint->ip());
    // "off" gives 0, which is also the field's default.
    EXPECT_EQ(q.persistentKeepalive, 0);
    EXPECT_TRUE(q.allowedIps.empty());
}

TEST(Config, RejectsMalformedTextWithClearMessages) {
    const std::string iface = "[Interface]\nPrivateKey = " + kPriv + "\n";
    const std::string peer = "[Peer]\nPublicKey = " + kPub + "\n";
    struct Case {
        std::string text;
        // A fault in a single line starts with "line N:". A missing section or key, or a peer
        // repeating another's PublicKey, has no such prefix and gives at most the line of the
        // section header.
        std::string error;
    } cases[] = {
        {"PrivateKey = " + kPriv + "\n[Interface]\n", "line 1: \"PrivateKey\" is outside a section"},
        {"[Interface\n", "line 1: malformed section header"},
        {"[Server]\n", "line 1: unknown section [Server]"},
        {iface + "Table = off\n", "line 3: unknown key \"Table\" in [Interface]"},
        {iface + peer + "Address = 10.0.0.1/32\n", "line 5: unknown key \"Address\" in [Peer]"},
        {iface + "MTU\n", "line 3: expected \"key = value\""},
        // A key pasted on a line of its own ends in "=": it is never repeated.
        {iface + kPriv + "\n", "line 3: a key has no value"},
        {kPriv + "\n", "line 1: a key is outside a section"},
        {iface + kPriv + " = x\n", "line 3: unknown key in [Interface]"},
        {iface + "= 5\n", "line 3: expected \"key = value\""},
        {iface + "MTU = \n", "line 3: \"MTU\" has no value"},
        {iface + "MTU = 1400\nmtu = 1400\n", "line 4: \"mtu\" given twice in this section"},
        {iface + "[Interface]\n", "line 3: more than one [Interface] section"},
        {"", "missing [Interface] section"},
        {peer, "missing [Interface] section"},
        {"[Interface]\nAddress = 10.0.0.1/32\n", "missing PrivateKey in [Interface]"},
        {"[Interface]\nPrivateKey = abc\n", "line 2: invalid PrivateKey (expected 32 bytes in base64)"},
        {"[Interface]\nPrivateKey = " + keys::base64Encode(std::vector<std::uint8_t>(16)) + "\n",
         "line 2: invalid PrivateKey (expected 32 bytes in base64)"},
        {iface + "Address = 10.0.0.1/33\n", "line 3: invalid Address: invalid IP prefix \"10.0.0.1/33\": prefix length out of range"},
        {iface + "Address = 10.0.0.1/32,\n", "line 3: empty entry in Address"},
        {iface + "DNS = 10.0.0.300\n", "line 3: invalid DNS entry \"10.0.0.300\""},
        {iface + "DNS = fe80::1%3\n", "line 3: invalid DNS entry \"fe80::1%3\""},
        {iface + "MTU = 575\n", "line 3: invalid MTU \"575\" (576 to 65535)"},
        {iface + "MTU = 65536\n", "line 3: invalid MTU \"65536\" (576 to 65535)"},
        {iface + "MTU = -1\n", "line 3: invalid MTU \"-1\" (576 to 65535)"},
        {iface + "ListenPort = 70000\n", "line 3: invalid ListenPort \"70000\""},
        {iface + "[Peer]\nEndpoint = 1.2.3.4:5\n", "missing PublicKey in [Peer] at line 3"},
        {iface + peer + peer, "[Peer] at line 5 repeats another peer's PublicKey"},
        {iface + peer + "PublicKey = " + kPub2 + "\n", "line 5: \"PublicKey\" given twice in this section"},
        {iface + peer + "Endpoint = 1.2.3.4\n", "line 5: invalid Endpoint \"1.2.3.4\": expected host:port"},
        {iface + peer + "Endpoint = 1.2.3.4:0\n", "line 5: invalid Endpoint \"1.2.3.4:0\": port must be 1 to 65535"},
        {iface + peer + "Endpoint = 2001:db8::1:51820\n",
         "line 5: invalid Endpoint \"2001:db8::1:51820\": IPv6 addresses go in brackets"},
        {iface + peer + "Endpoint = [10.0.0.1]:51820\n",
         "line 5: invalid Endpoint \"[10.0.0.1]:51820\": only IPv6 addresses go in brackets"},
        {iface + peer + "Endpoint = bad_name:51820\n", "line 5: invalid Endpoint \"bad_name:51820\": bad host name"},
        {iface + peer + "AllowedIPs = 10.0.0.0/8,,::/0\n", "line 5: empty entry in AllowedIPs"},
        {iface + peer + "AllowedIPs = everything\n",
         "line 5: invalid AllowedIPs: invalid IP address \"everything\": empty or non-decimal IPv4 part"},
        {iface + peer + "PersistentKeepalive = 65536\n",
         "line 5: invalid PersistentKeepalive \"65536\" (0 to 65535 or off)"},
        {iface + peer + "PresharedKey = " + kPub + "x\n", "line 5: invalid PresharedKey (expected 32 bytes in base64)"},
    };
    for (const auto& c : cases) {
        auto cfg = parseConfig(c.text, "Halvex");
        // Stops the whole test at the first text that is wrongly accepted, since there would be no
        // error to read below. A wrong message only fails its own case and the loop goes on.
        ASSERT_FALSE(cfg) << c.text;
        EXPECT_EQ(cfg.error().message(), c.error) << c.text;
        // No error text ever repeats a key.
        EXPECT_EQ(cfg.error().message().find(kPriv.substr(0, 20)), std::string::npos);
    }
}

TEST(Config, TunnelNames) {
    // The first and last entries here and below probe the length limits: 1 and 32 characters pass,
    // 0 and 33 fail. "CONSOLE" passes because a device name must match whole, not as a beginning.
    for (const char* good : {"Halvex", "a", "my_tunnel-1.2+x=y", "CONSOLE", "12345678901234567890123456789012"})
        EXPECT_TRUE(isValidTunnelName(good)) << good;
    // "com1.conf" shows that an extension does not free a device name, and "con" and "Lpt9" that
    // letter case does not matter.
    for (const char* bad : {"", "has space", "a/b", "a\\b", "con", "NUL", "com1.conf", "Lpt9",
                            "123456789012345678901234567890123"})
        EXPECT_FALSE(isValidTunnelName(bad)) << bad;
    // The text itself is valid, so the name alone must make parseConfig fail.
    auto cfg = parseConfig("[Interface]\nPrivateKey = " + kPriv + "\n", "bad name");
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), "Tunnel name is not valid");
}

TEST(Config, LoadsFromFile) {
    // The random number keeps test runs at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("halvex-conf-" + std::to_string(std::random_device{}()) + ".conf");
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before loadConfig opens it.
    std::ofstream(path) << "[Interface]\nPrivateKey = " << kPriv << "\nAddress = 10.0.0.2/32\n";
    auto cfg = loadConfig(path, "Halvex");
    // Removed before the assertions so that a failed one leaves no file behind; the second load
    // then meets a path that no longer exists.
    std::filesystem::remove(path);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->iface.addresses.size(), 1u);
    auto missing = loadConfig(path, "Halvex");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("could not open"), std::string::npos);
}

}  // namespace
}  // namespace halvex::tunnel
