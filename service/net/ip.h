#pragma once
// IP addresses and prefixes as plain values, parsed and printed by portable code so the
// service behaves the same on every system (no inet_pton, no socket headers).
//
// Parsing is strict:
//   * IPv4: exactly four dotted decimal parts 0..255; a part with a leading zero ("010")
//     is refused because some readers take it as octal.
//   * IPv6: the RFC 4291 text forms, including "::" and a dotted IPv4 tail
//     ("::ffff:192.0.2.1"). A zone ("fe80::1%eth0") is refused: the tunnel, firewall and
//     DNS settings never name an interface scope, and silently dropping it would change
//     the address's meaning.
//   * Surrounding white space is not trimmed here; callers trim what they read.
// Printing gives the canonical form: dotted decimal for IPv4, RFC 5952 for IPv6 (lower
// case, no leading zeros, the longest run of two or more zero groups shortened to "::",
// IPv4-mapped addresses as "::ffff:a.b.c.d").
//
// An IPv4-mapped IPv6 address stays an IPv6 address (family v6); `unmap()` turns it into
// the IPv4 address it carries when a caller wants that.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::net {

enum class Family { v4, v6 };

class IpAddress {
public:
    // 0.0.0.0
    IpAddress() = default;

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

    // Error text: `invalid IP address "<text>"` (with a short reason appended).
    static Result<IpAddress> parse(std::string_view text);

    Family family() const { return _family; }
    bool is4() const { return _family == Family::v4; }
    bool is6() const { return _family == Family::v6; }
    // ::ffff:a.b.c.d
    bool is4In6() const;
    // The IPv4 address inside an IPv4-mapped address; any other address unchanged.
    IpAddress unmap() const;

    // 32 or 128.
    int bitLength() const { return is4() ? 32 : 128; }
    // Network byte order; only the first 4 bytes are used for IPv4.
    const std::array<std::uint8_t, 16>& bytes() const { return _bytes; }
    std::array<std::uint8_t, 4> bytes4() const;  // IPv4 only (zeros for IPv6)

    bool isUnspecified() const;       // 0.0.0.0, ::
    bool isLoopback() const;          // 127.0.0.0/8, ::1
    bool isLinkLocalUnicast() const;  // 169.254.0.0/16, fe80::/10
    bool isMulticast() const;         // 224.0.0.0/4, ff00::/8
    bool isPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7

    // Canonical text (see above).
    std::string toString() const;

    // Orders IPv4 before IPv6, then by bytes.
    auto operator<=>(const IpAddress&) const = default;
    bool operator==(const IpAddress&) const = default;

private:
    Family _family = Family::v4;
    std::array<std::uint8_t, 16> _bytes{};
};

// An address and a prefix length ("10.7.0.5/24"). The address is kept as written: host
// bits are only cleared by `masked()`.
class IpPrefix {
public:
    IpPrefix() = default;
    // `bits` must lie within 0..addr.bitLength(); `make` checks it.
    static Result<IpPrefix> make(IpAddress addr, int bits);

    // "<address>/<length>", the length decimal without leading zeros.
    // Error text: `invalid IP prefix "<text>"` (with a short reason appended).
    static Result<IpPrefix> parse(std::string_view text);

    const IpAddress& address() const { return _addr; }
    int bits() const { return _bits; }
    Family family() const { return _addr.family(); }

    // The network form: host bits cleared (10.1.2.3/8 -> 10.0.0.0/8).
    IpPrefix masked() const;
    bool isMasked() const { return masked() == *this; }
    // True when `addr` (same family) lies within the prefix's network.
    bool contains(const IpAddress& addr) const;
    // True when the prefix covers every address of its family (0.0.0.0/0, ::/0).
    bool isDefaultRoute() const { return _bits == 0; }

    std::string toString() const;

    auto operator<=>(const IpPrefix&) const = default;
    bool operator==(const IpPrefix&) const = default;

private:
    IpPrefix(IpAddress addr, int bits) : _addr(addr), _bits(bits) {}
    IpAddress _addr;
    int _bits = 0;
};

}  // namespace halvex::net
