#pragma once
// The control pipe's records and wire format: one JSON request line in, one JSON reply
// line out, each ended by a line feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/error.h"

namespace halvex::svc {

// Who is on the other end of a connection.
struct Caller {
    std::uint32_t pid = 0;
    std::string exe;  // full path of the client's executable
    std::string sid;  // the client's user as a SID text (Linux: S-1-22-1-<uid>)
    bool elevated = false;
};

// A decoded request. Absent keys keep these zero values.
struct Request {
    std::string op;
    std::string address;                 // tunnel address with prefix length
    std::vector<std::string> dns;        // DNS server addresses
    std::int64_t mtu = 0;                // 0: the default, channel::kDefaultMtu
    std::string peerPublicKey;           // base64 of 32 bytes
    std::string endpoint;                // host or address, and UDP port
    std::vector<std::string> allowedIps; // empty: everything
    std::int64_t keepalive = 0;          // "persistentKeepalive", seconds, 0 = off
    std::optional<bool> enabled;         // lockdown: on or off; absent: only asks
    std::string apiHost;                 // lockdown: the provider's API host
    std::int64_t apiPort = 0;            // lockdown: its port, 0 = 443
};

// A reply: a JSON object that always holds "ok"; when ok is false also "code", what kind
// of failure it is (one of the codes below), and "error", its English text.
using Response = nlohmann::json;

// The failure codes of a reply. Callers pick what they tell the user by the code, never by
// the text, so a code keeps its meaning once shipped; a new failure gets a new code.
namespace code {
inline constexpr const char* kNotAllowed = "not_allowed";        // the caller may not use the service
inline constexpr const char* kBadRequest = "bad_request";        // not a request, an unknown one, or bad fields
inline constexpr const char* kUnavailable = "unavailable";       // an operation this service does not offer
inline constexpr const char* kInternal = "internal";             // an operation failed in an unforeseen way
inline constexpr const char* kDeviceKey = "device_key";          // the device key could not be made or read
inline constexpr const char* kTunnelSetup = "tunnel_setup";      // the tunnel could not be set up or started
inline constexpr const char* kTunnelStart = "tunnel_start";      // the tunnel service stopped while starting
inline constexpr const char* kTunnelTimeout = "tunnel_timeout";  // the tunnel did not start in time
inline constexpr const char* kTunnelStop = "tunnel_stop";        // the tunnel did not stop
inline constexpr const char* kLockdown = "lockdown";             // the lockdown could not be read or changed
inline constexpr const char* kClockWrong = "clock_wrong";        // the system clock is far from the true time
}  // namespace code

inline constexpr std::size_t kMaxRequestBytes = 65536;

// Decodes one request line (a trailing line feed is allowed). Keys not known are ignored;
// a known key with a value of the wrong JSON type, text that is not one JSON object, or
// anything after it gives an error.
Result<Request> decodeRequest(std::string_view line);

// Compact JSON with keys in ascending order, followed by a line feed. Never throws:
// text that is not valid UTF-8 is replaced.
std::string encodeResponse(const Response& response);

Response okResponse();
// {"ok":false,"code":code,"error":text}
Response errorResponse(const char* code, const std::string& text);

// Texts of the replies the connection itself gives.
inline constexpr const char* kCouldNotIdentify = "could not identify the caller";
inline constexpr const char* kNotAllowed = "not allowed";
inline constexpr const char* kBadRequest = "bad request";
inline constexpr const char* kUnknownRequest = "unknown request";

}  // namespace halvex::svc
