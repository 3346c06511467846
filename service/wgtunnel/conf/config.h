#pragma once
// The tunnel configuration in memory, and the reader of its INI text form:
//
//   [Interface]
//   PrivateKey = <base64 of 32 bytes>
//   Address = 10.7.0.5/24, fd00::5/64
//   DNS = 10.7.0.1, example.internal
//   MTU = 1420
//   ListenPort = 51820
//   PreUp / PostUp / PreDown / PostDown = <command>
//
//   [Peer]
//   PublicKey = <base64 of 32 bytes>
//   PresharedKey = <base64 of 32 bytes>
//   Endpoint = vpn.example.com:51820 | 192.0.2.1:51820 | [2001:db8::1]:51820
//   AllowedIPs = 0.0.0.0/0, ::/0
//   PersistentKeepalive = 25 | off
//
// Section and key names are matched without regard to letter case; "#" starts a comment
// that runs to the end of the line; blank lines are ignored; list keys may repeat and
// their values add up. Endpoint host names are kept as names: resolving them is the
// tunnel service's job. AllowedIPs are reduced to their network form and duplicates
// dropped; duplicate addresses are dropped too.
//
// Error texts name the line and the key but never repeat a key's value, so they may be
// logged and shown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "service/keys/crypto.h"
#include "service/net/ip.h"

namespace halvex::tunnel {

struct Endpoint {
    std::string host;  // an IP address in canonical text, or a host name
    std::uint16_t port = 0;

    // The address when `host` is an IP address.
    std::optional<net::IpAddress> ip() const;
    // "host:port", with IPv6 addresses in square brackets.
    std::string toString() const;
    bool operator==(const Endpoint&) const = default;
};

// A host name as endpoints take it: 1 to 253 ASCII letters, digits, hyphens and dots.
bool isHostName(std::string_view text);

// "host:port" or "[IPv6]:port"; port 1..65535; a host is an IP address or a host name.
Result<Endpoint> parseEndpoint(std::string_view text);

struct Interface {
    keys::Key privateKey{};
    std::vector<net::IpPrefix> addresses;  // as written (host bits kept)
    std::vector<net::IpAddress> dns;
    std::vector<std::string> dnsSearch;    // DNS entries that are names, not addresses
    std::uint16_t mtu = 0;                 // 0: not given
    std::uint16_t listenPort = 0;          // 0: any
    std::string preUp, postUp, preDown, postDown;
};

struct Peer {
    keys::Key publicKey{};
    std::optional<keys::Key> presharedKey;
    std::optional<Endpoint> endpoint;
    std::vector<net::IpPrefix> allowedIps;  // network form, no duplicates
    std::uint16_t persistentKeepalive = 0;  // seconds, 0: off
};

struct Config {
    std::string name;
    Interface iface;
    std::vector<Peer> peers;
};

// 1 to 32 characters from ASCII letters, digits and "_=+.-", and not a name that
// Windows reserves for devices (CON, NUL, COM1…).
bool isValidTunnelName(std::string_view name);

// Reads the text of a configuration for the tunnel `name`.
Result<Config> parseConfig(std::string_view text, std::string_view name);

// Reads the file at `path` (at most 1 MiB).
Result<Config> loadConfig(const std::filesystem::path& path, std::string_view name);

}  // namespace halvex::tunnel
