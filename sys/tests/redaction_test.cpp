#include "sys/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex::redact {
namespace {

struct Case {
    const char* what;
    const char* in;
    const char* out;
};

// Each rule, in the places a log or a report has it, and the near-misses that must stay.
const Case kCases[] = {
    // Keys.
    {"private key, base64 of 32 bytes", "PrivateKey = BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY=",
     "PrivateKey = [key]"},
    {"preshared key without its name", "psk BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY= set",
     "psk [key] set"},
    {"hex key of the UAPI", "private_key=8e1c3f0a7b2d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7",
     "private_key=[key]"},
    {"named key with a short value", "preshared_key: abc", "preshared_key: [key]"},
    // Tokens.
    {"bearer header", "Authorization: Bearer abc.def-ghi_jkl", "Authorization: Bearer [token]"},
    {"access token in JSON", R"({"access_token":"t0k3n with space","x":1})", R"({"access_token":"[token]","x":1})"},
    {"refresh token in a query", "GET /auth?refreshToken=r3fr3sh&next=1", "GET /auth?refreshToken=[token]&next=1"},
    {"JSON web token alone", "saw eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl here", "saw [token] here"},
    {"long opaque token", "session 9f8e7d6c5b4a39281706f5e4d3c2b1a0ZZ end", "session [token] end"},
    // Passwords and the account.
    {"password in JSON", R"({"username":"alice","password":"p\"ss w0rd"})",
     R"({"username":"[account]","password":"[password]"})"},
    {"password in prose keeps the prose", "wrong password, try again", "wrong password, try again"},
    {"e-mail", "signed in as alice.smith+vpn@mail.example.org.", "signed in as [email]."},
    // Addresses.
    {"public IPv4 with port", "Endpoint = 93.184.216.34:51820", "Endpoint = [address]:51820"},
    {"home network address", "gateway 192.168.1.1 up", "gateway [address] up"},
    {"public IPv6 in brackets", "Endpoint = [2a00:1450:4001:81b::200e]:51820", "Endpoint = [[address]]:51820"},
    {"public IPv6 with prefix", "route 2a00:1450::/32 added", "route [address]/32 added"},
    {"IPv4-mapped public IPv6", "from ::ffff:93.184.216.34", "from [address]"},
    {"link-local IPv6 (made from the MAC)", "fe80::3e22:fbff:fe4a:910e%wg0", "[address]%wg0"},
    {"MAC with colons", "ether 3c:22:fb:4a:91:0e brd", "ether [mac] brd"},
    {"MAC with dashes", "Physical Address: 3C-22-FB-4A-91-0E", "Physical Address: [mac]"},
    {"GUID in braces", "adapter {6B29FC40-CA47-1067-B31D-00DD010662DA}", "adapter {[id]}"},
    {"UUID", "device 6b29fc40-ca47-4067-b31d-00dd010662da ok", "device [id] ok"},
    // Paths.
    {"Linux home", "/home/alice/.local/share/Halvex/halvex.log", "/home/[user]/.local/share/Halvex/halvex.log"},
    {"Windows profile", R"(C:\Users\Alice Smith\AppData)", R"(C:\Users\[user]\AppData)"},
    {"macOS-style home", "/Users/bob/x", "/Users/[user]/x"},
    // Kept on purpose.
    {"loopback", "listening on 127.0.0.1:8787 and [::1]:53", "listening on 127.0.0.1:8787 and [::1]:53"},
    {"documentation ranges", "198.51.100.2 192.0.2.7 203.0.113.9 2001:db8::1",
     "198.51.100.2 192.0.2.7 203.0.113.9 2001:db8::1"},
    {"the tunnel's inner class", "Address = 10.8.0.2/32, fd00:8::2/128", "Address = 10.8.0.2/32, fd00:8::2/128"},
    {"netmask and unspecified", "mask 255.255.255.0 via 0.0.0.0/0", "mask 255.255.255.0 via 0.0.0.0/0"},
    {"a version", "version \"1.4.0.12\"", "version \"1.4.0.12\""},
    {"a version after v", "halvex v1.4.0.12 started", "halvex v1.4.0.12 started"},
    {"a time", "2024/01/02 12:30:45 started", "2024/01/02 12:30:45 started"},
    {"a ring-log time", "2024-01-02 12:30:45.123456: [Halvex] up", "2024-01-02 12:30:45.123456: [Halvex] up"},
    {"C++ names and a short hex word", "std::string halvex::svc", "std::string halvex::svc"},
    {"a number with five parts", "1.2.3.4.5", "1.2.3.4.5"},
    {"short base64-looking word", "Peer abc= done", "Peer abc= done"},
    {"a counter", "rx 123456 tx 987654", "rx 123456 tx 987654"},
    {"markers are left alone", "PrivateKey = [key], password=[password]", "PrivateKey = [key], password=[password]"},
};

TEST(Redaction, RuleTable) {
    Redactor redactor;
    for (const Case& c : kCases) EXPECT_EQ(redactor.apply(c.in), c.out) << c.what;
}

TEST(Redaction, KnownSecretsOfTheRun) {
    Redactor redactor({
        {"opaque-demo-token", kToken},
        {"alice", kAccount, KnownSecret::Where::wholeWord},
        {"/tmp/run/home", kHome},
        {"halvexuser", kUser, KnownSecret::Where::pathComponent},
        {"ab", kAccount, KnownSecret::Where::wholeWord},  // too short to remove as a word
    });
    EXPECT_EQ(redactor.apply("token opaque-demo-token; user alice; malice stays"),
              "token [token]; user [account]; malice stays");
    EXPECT_EQ(redactor.apply("/tmp/run/home/.config and /srv/halvexuser/bin, halvexusers"),
              "[home]/.config and /srv/[user]/bin, halvexusers");
    EXPECT_EQ(redactor.apply("ab cd"), "ab cd");
}

TEST(Redaction, NeverGrowsBeyondItsMarkers) {
    Redactor redactor;
    const std::string in = "1.1.1.1 2.2.2.2 3c:22:fb:4a:91:0e a@b.co password=x";
    const std::string out = redactor.apply(in);
    const auto markers = static_cast<std::size_t>(std::count(out.begin(), out.end(), '['));
    EXPECT_LE(out.size(), in.size() + markers * kLongestMarker);
    EXPECT_EQ(out, "[address] [address] [mac] [email] password=[password]");
}

TEST(Redaction, KeepsTheNewestLines) {
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(keepNewestLines(text, text.size()), text);

    const std::string kept = keepNewestLines(text, 120);
    EXPECT_LE(kept.size(), 120u);
    EXPECT_TRUE(kept.ends_with("line 99\nline 100\n")) << kept;
    EXPECT_TRUE(kept.starts_with("[... ")) << kept;
    EXPECT_EQ(kept.find("line 1\n"), std::string::npos);
    // Whole lines only: what follows the note starts a line.
    EXPECT_NE(kept.find("older lines left out]\nline "), std::string::npos) << kept;

    // One line longer than the limit keeps its end.
    const std::string longLine = std::string(500, 'x') + "END";
    const std::string cut = keepNewestLines(longLine, 100);
    EXPECT_LE(cut.size(), 100u);
    EXPECT_TRUE(cut.ends_with("xxEND")) << cut;
}

}  // namespace
}  // namespace halvex::redact
