/*
 * Fixes the exact text of the requests sent to the service and the way its replies become channel
 * answers, without opening a pipe. A method name is parsed into a WireGuardMethod, which yields a
 * request line and tells whether the call may install the service. AnswerFor then takes the same
 * method with the outcome of the exchange and produces either a value or an error code with a
 * message. Most cases are tables, so a new rule usually means a new row.
 */
#include "host/bridge/wireguard_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace halvex::host {
namespace {

// The comparison is on the raw text, so the defaults 1420 and 25 are part of the contract, and
// empty fields and lists are written out, not omitted.
TEST(WireGuardRequests, ConnectWithDefaultsIsExactlyTheServiceLine) {
    EXPECT_EQ(
        RequestLine(WireGuardMethod::Connect, ConnectArgs{}),
        R"({"op":"connect","address":"","dns":[],"mtu":1420,"peerPublicKey":"","endpoint":"","allowedIps":[],"persistentKeepalive":25})");
}

TEST(WireGuardRequests, ConnectKeepsKeyOrderAndEscapesValues) {
    ConnectArgs a;
    // The quote and the line feed need escaping: a raw line feed would end the request early,
    // since the bridge sends one request per line.
    a.address = "10.0.0.2/32\"\n";
    a.dns = {"1.1.1.1", "9.9.9.9"};
    a.mtu = 1280;
    a.peerPublicKey = "k/+=";
    a.endpoint = "vpn.example.net:51820";
    a.allowedIps = {"0.0.0.0/0", "::/0"};
    a.persistentKeepalive = 0;
    std::string line = ConnectLine(a);
    EXPECT_EQ(
        line,
        R"({"op":"connect","address":"10.0.0.2/32\"\n","dns":["1.1.1.1","9.9.9.9"],"mtu":1280,)"
        R"("peerPublicKey":"k/+=","endpoint":"vpn.example.net:51820","allowedIps":["0.0.0.0/0","::/0"],)"
        R"("persistentKeepalive":0})");
    // Parsing back proves the escaping is reversible, but it cannot detect a changed key order,
    // because this JSON type keeps its keys sorted; the text comparison above covers that.
    auto decoded = nlohmann::json::parse(line);
    EXPECT_EQ(decoded["address"], a.address);
}

TEST(WireGuardRequests, LockdownLineSendsTheApiOnlyWhenSwitchingOn) {
    // Port 0 means no port was given, so apiPort is omitted; the next case has 8787 and writes it.
    // When switching off, both host and port are dropped even though they are set.
    EXPECT_EQ(LockdownLine({true, "api.example.test", 0}),
              R"({"op":"lockdown","enabled":true,"apiHost":"api.example.test"})");
    EXPECT_EQ(LockdownLine({true, "198.51.100.2\"x", 8787}),
              R"({"op":"lockdown","enabled":true,"apiHost":"198.51.100.2\"x","apiPort":8787})");
    EXPECT_EQ(LockdownLine({false, "api.example.test", 443}), R"({"op":"lockdown","enabled":false})");
    // With enabled unset, the key is absent altogether, which differs from sending false and
    // matches the bare request that RequestLine builds for this method.
    EXPECT_EQ(LockdownLine({}), R"({"op":"lockdown"})");
}

TEST(WireGuardRequests, MethodTable) {
    struct Case {
        const char* name;
        std::optional<WireGuardMethod> method;
        const char* line;
        bool mayInstall;
    };
    // Names are matched by exact case, so "Stats" is unknown. "hello" is unknown as well: it is
    // the operation sent for isSupported, not a name callers may use.
    const Case cases[] = {
        {"isSupported", WireGuardMethod::IsSupported, R"({"op":"hello"})", true},
        {"publicKey", WireGuardMethod::PublicKey, R"({"op":"publicKey"})", true},
        {"disconnect", WireGuardMethod::Disconnect, R"({"op":"disconnect"})", false},
        {"forget", WireGuardMethod::Forget, R"({"op":"forget"})", false},
        {"stats", WireGuardMethod::Stats, R"({"op":"stats"})", false},
        {"diagnostics", WireGuardMethod::Diagnostics, R"({"op":"diagnostics"})", false},
        {"lockdown", WireGuardMethod::Lockdown, R"({"op":"lockdown"})", false},
        {"Stats", std::nullopt, "", false},
        {"hello", std::nullopt, "", false},
        {"", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseWireGuardMethod(c.name), c.method) << c.name;
        // Rows for unknown names hold no method, so dereferencing it below would be undefined
        // behaviour.
        if (!c.method) continue;
        EXPECT_EQ(RequestLine(*c.method), c.line) << c.name;
        EXPECT_EQ(MayInstallService(*c.method), c.mayInstall) << c.name;
    }
    // Connect is checked apart from the table because its request line needs arguments.
    EXPECT_TRUE(MayInstallService(WireGuardMethod::Connect));
}

ExchangeResult reply(std::string s) { return s; }
// The inner error text "x" must not reach the answer; the failure rows below expect the general
// message instead.
ExchangeResult failed(ServiceFailureCode code) { return ServiceFailure{code, Error("x")}; }

TEST(WireGuardAnswers, ErrorCodeAndMessageTable) {
    struct Case {
        const char* name;
        WireGuardMethod method;
        ExchangeResult outcome;
        std::string code;
        std::string message;
    };
    const std::string unreachable(kUnreachableMessage);
    // The three bridge failures share one message and differ only in code. For replies, ok must be
    // the JSON literal true: both 1 and "true" count as failures. A missing, empty or non-text
    // code falls back to "wireguard", and a missing error text falls back to a fixed sentence. A
    // nested object makes the whole reply unexpected, even beside a valid ok.
    const Case cases[] = {
        {"unreachable", WireGuardMethod::Disconnect, failed(ServiceFailureCode::Unreachable), "vpn_service",
         unreachable},
        {"declined", WireGuardMethod::Connect, failed(ServiceFailureCode::Declined), "vpn_service_declined",
         unreachable},
        {"blocked", WireGuardMethod::PublicKey, failed(ServiceFailureCode::Blocked), "vpn_service_blocked",
         unreachable},
        {"not json", WireGuardMethod::Stats, reply("garbage"), "wireguard",
         "Unexpected answer from the VPN service."},
        {"nested", WireGuardMethod::Stats, reply(R"({"ok":true,"x":{}})"), "wireguard",
         "Unexpected answer from the VPN service."},
        {"service error", WireGuardMethod::Connect,
         reply(R"({"code":"bad_request","error":"bad tunnel address","ok":false})"), "bad_request",
         "bad tunnel address"},
        {"refused caller", WireGuardMethod::Connect, reply(R"({"code":"not_allowed","error":"not allowed","ok":false})"),
         "not_allowed", "not allowed"},
        // The code decides, never the text: an older service's reply without one is a
        // plain WireGuard failure whatever it says.
        {"no code", WireGuardMethod::Connect, reply(R"({"error":"not allowed","ok":false})"), "wireguard",
         "not allowed"},
        {"empty code", WireGuardMethod::Connect, reply(R"({"code":"","error":"x","ok":false})"), "wireguard", "x"},
        {"code not text", WireGuardMethod::Connect, reply(R"({"code":7,"error":"x","ok":false})"), "wireguard", "x"},
        {"no error text", WireGuardMethod::Connect, reply(R"({"ok":false})"), "wireguard",
         "The VPN could not connect."},
        {"ok not literal true", WireGuardMethod::Disconnect, reply(R"({"ok":1})"), "wireguard",
         "The VPN could not connect."},
        {"ok as text", WireGuardMethod::Forget, reply(R"({"ok":"true","error":"stopped"})"), "wireguard",
         "stopped"},
    };
    for (const auto& c : cases) {
        ChannelAnswer a = AnswerFor(c.method, c.outcome);
        EXPECT_TRUE(a.isError) << c.name;
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_EQ(a.message, c.message) << c.name;
    }
}

TEST(WireGuardAnswers, SuccessValues) {
    struct Case {
        const char* name;
        WireGuardMethod method;
        std::string reply;
        ChannelValue value;
    };
    // Missing or mistyped fields give defaults, not errors: an absent key becomes an empty string
    // and "rx":"7" becomes 0. Numbers lose their fraction, so 5.9 gives 5, and those outside the
    // 64-bit range are clamped, so 1e300 gives INT64_MAX and -1e300 gives INT64_MIN.
    const Case cases[] = {
        {"connect", WireGuardMethod::Connect, R"({"ok":true})", std::monostate{}},
        {"disconnect", WireGuardMethod::Disconnect, R"({"ok":true})", std::monostate{}},
        {"publicKey", WireGuardMethod::PublicKey, R"({"ok":true,"publicKey":"abc="})", std::string("abc=")},
        {"publicKey absent", WireGuardMethod::PublicKey, R"({"ok":true})", std::string()},
        {"stats up", WireGuardMethod::Stats,
         R"({"ok":true,"up":true,"rx":10,"tx":5.9,"handshakeMs":1700000000123})",
         TunnelStats{true, 10, 5, 1700000000123}},
        {"stats down", WireGuardMethod::Stats, R"({"ok":true,"up":false})", TunnelStats{}},
        {"diagnostics", WireGuardMethod::Diagnostics, R"({"ok":true,"report":"Tunnel: running\nKey = [key]\n"})",
         std::string("Tunnel: running\nKey = [key]\n")},
        {"lockdown on", WireGuardMethod::Lockdown,
         R"({"ok":true,"enabled":true,"apiHost":"api.example.test","apiAddresses":"198.51.100.2 2001:db8::2"})",
         LockdownState{true, "api.example.test", "198.51.100.2 2001:db8::2"}},
        {"lockdown off", WireGuardMethod::Lockdown, R"({"ok":true,"enabled":false,"apiHost":"","apiAddresses":""})",
         LockdownState{}},
        {"stats up not literal", WireGuardMethod::Stats, R"({"ok":true,"up":1,"rx":"7"})", TunnelStats{}},
        {"stats huge", WireGuardMethod::Stats, R"({"ok":true,"up":true,"rx":1e300,"tx":-1e300})",
         TunnelStats{true, INT64_MAX, INT64_MIN, 0}},
    };
    for (const auto& c : cases) {
        ChannelAnswer a = AnswerFor(c.method, reply(c.reply));
        EXPECT_FALSE(a.isError) << c.name;
        // Equality also compares which type is held, so the empty value expected from connect does
        // not match the empty string expected for an absent public key.
        EXPECT_EQ(a.value, c.value) << c.name;
    }
}

// This method reports trouble as a text value and leaves isError unset. A refusal, an unreadable
// reply and an unreachable service all give "service"; only declined and blocked have texts of
// their own.
TEST(WireGuardAnswers, IsSupportedNeverFails) {
    struct Case {
        ExchangeResult outcome;
        ChannelValue value;
    };
    const Case cases[] = {
        {reply(R"({"ok":true,"version":"1.0.0"})"), true},
        {reply(R"({"ok":false,"error":"not allowed"})"), std::string("service")},
        {reply("nonsense"), std::string("service")},
        {failed(ServiceFailureCode::Unreachable), std::string("service")},
        {failed(ServiceFailureCode::Declined), std::string("service_declined")},
        {failed(ServiceFailureCode::Blocked), std::string("service_blocked")},
    };
    for (const auto& c : cases) {
        ChannelAnswer a = AnswerFor(WireGuardMethod::IsSupported, c.outcome);
        EXPECT_FALSE(a.isError);
        EXPECT_EQ(a.value, c.value);
    }
}

}  // namespace
}  // namespace halvex::host
