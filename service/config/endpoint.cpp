/*
 * Splits endpoint text into host and port and joins them again. splitEndpoint first tries a
 * literal IP address, which comes back in the parser's own spelling, and then a host name; only
 * the second pass chooses an error text.
 */
#include "service/config/endpoint.h"

#include <optional>

#include "service/net/ip.h"
#include "service/wgtunnel/conf/config.h"

namespace halvex::svc {
namespace {

// 1..65535 in decimal digits only.
std::optional<std::uint16_t> parsePort(std::string_view s) {
    // Five digits reach 99999 at most, so v cannot overflow.
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// "a.b.c.d:port" or "[IPv6]:port" with a usable port.
std::optional<HostPort> splitAddressAndPort(std::string_view text) {
    std::string_view addr, port;
    if (text.starts_with('[')) {
        // For "[::1]:51820" the match is at index 4: the address is the 3 characters from index 1,
        // and the port starts at index 6.
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        addr = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        addr = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    auto ip = net::IpAddress::parse(addr);
    auto p = parsePort(port);
    if (!ip || !p) return std::nullopt;
    if (ip->is6() != text.starts_with('[')) return std::nullopt;
    return HostPort{ip->toString(), *p};
}

}  // namespace

Result<HostPort> splitEndpoint(std::string_view text) {
    if (auto addr = splitAddressAndPort(text)) return *addr;

    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return Error("bad server address");
    auto port = parsePort(text.substr(colon + 1));
    if (!port) return Error("bad server port");
    std::string_view host = text.substr(0, colon);
    if (!tunnel::isHostName(host)) return Error("bad server name");
    return HostPort{std::string(host), *port};
}

std::string joinEndpoint(std::string_view host, std::uint16_t port) {
    return tunnel::Endpoint{std::string(host), port}.toString();
}

}  // namespace halvex::svc
