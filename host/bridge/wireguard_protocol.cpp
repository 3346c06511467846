/*
 * Translates channel calls into request lines and exchange outcomes into call answers, keeping no
 * state between the two. On the way out a name is parsed to a method, and RequestLine picks its
 * JSON text. On the way back AnswerFor sorts the outcome into a service failure, an unreadable
 * reply, a refusal or a success. IsSupported takes its own path there, as its failures are answers
 * rather than errors.
 */
#include "host/bridge/wireguard_protocol.h"

#include <cmath>
#include <limits>

#include "host/bridge/json_text.h"

namespace halvex::host {

namespace method = channel::wireguard::method;

std::optional<WireGuardMethod> ParseWireGuardMethod(std::string_view name) {
    if (name == method::kIsSupported) return WireGuardMethod::IsSupported;
    if (name == method::kPublicKey) return WireGuardMethod::PublicKey;
    if (name == method::kConnect) return WireGuardMethod::Connect;
    if (name == method::kDisconnect) return WireGuardMethod::Disconnect;
    if (name == method::kForget) return WireGuardMethod::Forget;
    if (name == method::kStats) return WireGuardMethod::Stats;
    if (name == method::kDiagnostics) return WireGuardMethod::Diagnostics;
    if (name == method::kLockdown) return WireGuardMethod::Lockdown;
    return std::nullopt;
}

// Stats, disconnect, forget, diagnostics and lockdown yield false, which the channel handler
// passes to ServiceBridge::exchange along with the request.
bool MayInstallService(WireGuardMethod method) {
    return method == WireGuardMethod::IsSupported || method == WireGuardMethod::PublicKey ||
           method == WireGuardMethod::Connect;
}

namespace {

// These overloads let the generic lambda in ConnectLine choose the JSON form by field type: text
// is quoted, a list becomes an array and a number stays bare.
std::string jsonValue(const std::string& text) { return JsonQuote(text); }
std::string jsonValue(const std::vector<std::string>& texts) { return JsonStringArray(texts); }
std::string jsonValue(std::int64_t number) { return std::to_string(number); }

}  // namespace

// The channel's connect call becomes the service's connect request here and nowhere
// else: the service names the tunnel fields as the channel does (service/protocol.cpp),
// in the channel's order.
std::string ConnectLine(const ConnectArgs& args) {
    std::string line = "{\"op\":\"connect\"";
    // Each field brings its own leading comma, which works because "op" is already in the line.
    // The name goes in unescaped, so tunnel field names must not need JSON escaping.
    channel::forEachTunnelField(args, [&line](const char* name, const auto& value) {
        line += ",\"";
        line += name;
        line += "\":" + jsonValue(value);
    });
    line += "}";
    return line;
}

// Builds one of three shapes: a bare query when enabled is unset, "enabled":false with nothing
// more, or "enabled":true with the API host. Port 0 is left out, which leaves the choice to the
// service; host h with port 8443 gives
// {"op":"lockdown","enabled":true,"apiHost":"h","apiPort":8443}.
std::string LockdownLine(const LockdownArgs& a) {
    std::string line = "{\"op\":\"lockdown\"";
    if (a.enabled) {
        line += std::string(",\"enabled\":") + (*a.enabled ? "true" : "false");
        if (*a.enabled) {
            line += ",\"apiHost\":" + JsonQuote(a.apiHost);
            if (a.apiPort != 0) line += ",\"apiPort\":" + std::to_string(a.apiPort);
        }
    }
    return line + "}";
}

// The argument structs are read only for Connect and Lockdown; the other methods send a fixed
// line.
std::string RequestLine(WireGuardMethod method, const ConnectArgs& connectArgs, const LockdownArgs& lockdownArgs) {
    switch (method) {
        case WireGuardMethod::IsSupported:
            return "{\"op\":\"hello\"}";
        case WireGuardMethod::PublicKey:
            return "{\"op\":\"publicKey\"}";
        case WireGuardMethod::Connect:
            return ConnectLine(connectArgs);
        case WireGuardMethod::Disconnect:
            return "{\"op\":\"disconnect\"}";
        case WireGuardMethod::Forget:
            return "{\"op\":\"forget\"}";
        case WireGuardMethod::Stats:
            return "{\"op\":\"stats\"}";
        case WireGuardMethod::Diagnostics:
            return "{\"op\":\"diagnostics\"}";
        case WireGuardMethod::Lockdown:
            return LockdownLine(lockdownArgs);
    }
    // Reached only by a value outside the enum. The switch has no default label, so the compiler
    // can warn when a new method lacks a case.
    return {};
}

namespace {

// A reply number as a 64-bit integer, truncated toward zero; NaN and values beyond the
// range clamp instead of overflowing.
std::int64_t counter(const FlatObject& reply, std::string_view key) {
    std::optional<double> d = FlatNumber(reply, key);
    if (!d || std::isnan(*d)) return 0;
    // As a double this constant rounds up to 2^63, one past the largest 64-bit integer. The test
    // below must therefore be >=, because casting 2^63 itself would overflow.
    constexpr double kMax = 9223372036854775807.0;
    if (*d >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
}

// Picks the reply fields that make up a method's result; AnswerFor calls it only once the reply's
// "ok" is true. Missing text becomes an empty string, so a reply that lacks a field still counts
// as a success.
ChannelValue successValue(WireGuardMethod method, const FlatObject& reply) {
    switch (method) {
        case WireGuardMethod::IsSupported:
            return true;
        case WireGuardMethod::PublicKey: {
            const std::string* publicKey = FlatString(reply, "publicKey");
            return publicKey ? *publicKey : std::string();
        }
        case WireGuardMethod::Stats:
            return TunnelStats{FlatIsTrue(reply, "up"), counter(reply, "rx"), counter(reply, "tx"),
                               counter(reply, "handshakeMs")};
        case WireGuardMethod::Diagnostics: {
            const std::string* report = FlatString(reply, "report");
            return report ? *report : std::string();
        }
        case WireGuardMethod::Lockdown: {
            const std::string* host = FlatString(reply, "apiHost");
            const std::string* addresses = FlatString(reply, "apiAddresses");
            return LockdownState{FlatIsTrue(reply, "enabled"), host ? *host : std::string(),
                                 addresses ? *addresses : std::string()};
        }
        // These calls have no result beyond having worked, so they yield the empty value.
        case WireGuardMethod::Connect:
        case WireGuardMethod::Disconnect:
        case WireGuardMethod::Forget:
            break;
    }
    return std::monostate{};
}

ChannelAnswer isSupportedAnswer(const ExchangeResult& outcome) {
    if (const auto* failure = std::get_if<ServiceFailure>(&outcome)) {
        std::string_view code = ChannelCode(failure->code);
        constexpr std::string_view kPrefix = "vpn_service_";
        // A code such as vpn_service_declined loses its first four characters and is answered as
        // service_declined. Plain vpn_service lacks the trailing underscore, so it falls through
        // to "service".
        if (code.substr(0, kPrefix.size()) == kPrefix)
            return ChannelAnswer::success(std::string(code.substr(4)));
        return ChannelAnswer::success(std::string("service"));
    }
    // An unreadable reply and one without a true "ok" both count as not supported.
    auto reply = ParseFlatJsonObject(std::get<std::string>(outcome));
    if (reply && FlatIsTrue(*reply, "ok")) return ChannelAnswer::success(true);
    return ChannelAnswer::success(std::string("service"));
}

}  // namespace

ChannelAnswer AnswerFor(WireGuardMethod method, const ExchangeResult& outcome) {
    if (method == WireGuardMethod::IsSupported) return isSupportedAnswer(outcome);

    // The caller gets a fixed message with the code; the failure's own text is not passed on in
    // the answer.
    if (const auto* failure = std::get_if<ServiceFailure>(&outcome))
        return ChannelAnswer::failure(std::string(ChannelCode(failure->code)),
                                      std::string(kUnreachableMessage));

    auto reply = ParseFlatJsonObject(std::get<std::string>(outcome));
    if (!reply) return ChannelAnswer::failure(std::string(channel::wireguard::code::kWireGuard), std::string(kUnexpectedAnswerMessage));
    if (FlatIsTrue(*reply, "ok")) return ChannelAnswer::success(successValue(method, *reply));

    // The service's failure code travels on as the call's code; a reply without one (an
    // older service) is a plain WireGuard failure.
    const std::string* error = FlatString(*reply, "error");
    // The message and the code fall back separately: a refusal with code not_allowed and no error
    // text keeps that code and gets the could-not-connect message. An empty code is treated like a
    // missing one.
    const std::string* code = FlatString(*reply, "code");
    std::string message = error ? *error : std::string(kCouldNotConnectMessage);
    return ChannelAnswer::failure(code && !code->empty() ? *code : std::string(channel::wireguard::code::kWireGuard),
                                  std::move(message));
}

}  // namespace halvex::host
