#pragma once
// A peer's endpoint as the connect request gives it: "host:port", "a.b.c.d:port" or
// "[IPv6]:port".

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::svc {

struct HostPort {
    std::string host;  // an IP address in canonical text (no brackets), or a host name
    std::uint16_t port = 0;
};

// Error texts: "bad server address" (no colon, or nothing before it), "bad server port"
// (not a decimal number from 1 to 65535), "bad server name" (a character other than an
// ASCII letter, digit, hyphen or dot, or more than 253 bytes). An IPv6 address without
// brackets is a bad name: its colons are not allowed there.
Result<HostPort> splitEndpoint(std::string_view text);

// "[host]:port" for an IPv6 address (IPv4-mapped ones included), else "host:port".
std::string joinEndpoint(std::string_view host, std::uint16_t port);

}  // namespace halvex::svc
