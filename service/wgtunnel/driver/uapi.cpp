/*
 * Builds the text that configures a WireGuard device and reads the device's answers back. The
 * helpers convert keys, numbers and endpoints between binary and text, and the reading ones return
 * an empty optional on malformed input. setRequest writes the device's own lines first, then one
 * block per peer, opened by its public_key line. parseGet lets checkErrno judge the reply before
 * it walks the same text line by line, filling the peer opened last. Nothing is kept between
 * calls.
 */
#include "service/wgtunnel/driver/uapi.h"

#include <charconv>
#include <optional>

#include "service/net/ip.h"

namespace halvex::tunnel::uapi {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

std::string hex(const Key& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : key) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::optional<Key> keyFromHex(std::string_view text) {
    // Must come before the loop, which indexes up to text[2 * i + 1] without a check of its own.
    if (text.size() != 64) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "a5" gives 10 and 5, and 10 << 4 | 5 is 165.
        key[i] = std::uint8_t(hi << 4 | lo);
    }
    return key;
}

// Accepts a value only if the whole text is the number: "12x" stops early, empty text has no
// digits, and "70000" overflows a 16-bit T, so all three give nullopt.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

net::IpAddress toNet(const IpAddress& a) {
    if (a.family == AddressFamily::ipv4) return net::IpAddress::v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
    return net::IpAddress::v6(a.bytes);
}

IpAddress fromNet(const net::IpAddress& a) {
    IpAddress out;
    out.family = a.is4() ? AddressFamily::ipv4 : AddressFamily::ipv6;
    out.bytes = a.bytes();
    return out;
}

// An IPv6 host is bracketed because its own colons would otherwise run into the one before the
// port.
std::string endpointText(const PeerEndpoint& e) {
    const std::string host = toNet(e.address).toString();
    const std::string port = std::to_string(e.port);
    return e.address.family == AddressFamily::ipv6 ? "[" + host + "]:" + port : host + ":" + port;
}

std::optional<PeerEndpoint> parseEndpointText(std::string_view text) {
    // The last colon is the separator, since an IPv6 host contains colons itself.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    Result<net::IpAddress> address = net::IpAddress::parse(host);
    std::optional<std::uint16_t> port = number<std::uint16_t>(text.substr(colon + 1));
    if (!address || !port) return std::nullopt;
    return PeerEndpoint{fromNet(*address), *port};
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string setRequest(const InterfaceConfig& config, std::uint32_t fwmark) {
    std::string t = "set=1\n";
    if (config.hasPrivateKey) t += "private_key=" + hex(config.privateKey) + "\n";
    if (config.hasListenPort) t += "listen_port=" + std::to_string(config.listenPort) + "\n";
    // Written even when 0, so that a mark set earlier does not stay on the device.
    t += "fwmark=" + std::to_string(fwmark) + "\n";
    if (config.replacePeers) t += "replace_peers=true\n";
    for (const PeerConfig& peer : config.peers) {
        t += "public_key=" + hex(peer.publicKey) + "\n";
        // The key alone identifies a peer to remove; its other settings are not sent.
        if (peer.remove) {
            t += "remove=true\n";
            continue;
        }
        if (peer.updateOnly) t += "update_only=true\n";
        if (peer.hasPresharedKey) t += "preshared_key=" + hex(peer.presharedKey) + "\n";
        // toNet treats every family but ipv4 as IPv6, so an endpoint without a family has to be
        // stopped here.
        if (peer.hasEndpoint && peer.endpoint.address.family != AddressFamily::none)
            t += "endpoint=" + endpointText(peer.endpoint) + "\n";
        if (peer.hasKeepalive) t += "persistent_keepalive_interval=" + std::to_string(peer.persistentKeepalive) + "\n";
        // Has to stand before the allowed_ip lines: with true the device empties the peer's list
        // on reading it, and the lines below then fill it.
        t += std::string("replace_allowed_ips=") + boolText(peer.replaceAllowedIps) + "\n";
        for (const AllowedIp& ip : peer.allowedIps)
            t += "allowed_ip=" + toNet(ip.address).toString() + "/" + std::to_string(ip.cidr) + "\n";
    }
    // Each line already ends in a newline, so one more makes the empty line that closes the
    // request.
    return t + "\n";
}

Status checkErrno(std::string_view reply, const std::string& what) {
    std::size_t at = reply.find("errno=");
    // Only the first "errno=" counts, and it must start the reply or a line; inside another word
    // it is no answer.
    if (at == std::string_view::npos || (at > 0 && reply[at - 1] != '\n'))
        return Error(what + " failed: the device gave no answer");
    std::string_view rest = reply.substr(at + 6);
    // Without a newline find gives npos, and substr then keeps the whole rest.
    rest = rest.substr(0, rest.find('\n'));
    std::optional<std::int64_t> code = number<std::int64_t>(rest);
    if (!code) return Error(what + " failed: the device's answer is not readable");
    if (*code != 0) return Error(what + " failed: errno " + std::to_string(*code));
    return {};
}

Result<InterfaceConfig> parseGet(std::string_view reply) {
    if (auto err = checkErrno(reply, "reading the device configuration")) return *err;
    InterfaceConfig config;
    config.hasPrivateKey = false;
    config.replacePeers = false;
    // Taken again after each emplace_back, so growth of the list cannot leave it stale.
    PeerConfig* peer = nullptr;
    std::uint64_t handshakeSec = 0, handshakeNsec = 0;
    // Seconds and nanoseconds arrive on separate lines, so they are joined only once the peer's
    // lines are over: at the next public_key or after the loop.
    auto finishPeer = [&] {
        // In 100-ns units, 2 s and 500 ns add 20000000 + 5 to the epoch offset. With both at 0 the
        // field is left alone.
        if (peer && (handshakeSec || handshakeNsec))
            peer->lastHandshake = kUnixEpochAsFiletime + handshakeSec * 10000000ULL + handshakeNsec / 100;
        handshakeSec = handshakeNsec = 0;
    };
    auto bad = [](std::string_view key) {
        return Error("the device's configuration has an unreadable " + std::string(key));
    };

    std::size_t start = 0;
    while (start < reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        // The empty line ends the answer. The errno line before it matches no key below and is
        // skipped, like any unknown key.
        if (line.empty()) break;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);

        if (key == "public_key") {
            // Runs before the new peer is added, while the pointer still means the previous one.
            finishPeer();
            auto k = keyFromHex(value);
            if (!k) return bad(key);
            config.peers.emplace_back();
            peer = &config.peers.back();
            peer->publicKey = *k;
            peer->replaceAllowedIps = false;
        } else if (!peer) {
            // Until the first public_key, lines describe the device itself.
            if (key == "private_key") {
                auto k = keyFromHex(value);
                if (!k) return bad(key);
                config.privateKey = *k;
                config.hasPrivateKey = true;
            } else if (key == "listen_port") {
                auto port = number<std::uint16_t>(value);
                if (!port) return bad(key);
                config.listenPort = *port;
                config.hasListenPort = true;
            }
        } else if (key == "preshared_key") {
            auto k = keyFromHex(value);
            if (!k) return bad(key);
            peer->presharedKey = *k;
            peer->hasPresharedKey = *k != Key{};
        } else if (key == "endpoint") {
            auto e = parseEndpointText(value);
            if (!e) return bad(key);
            peer->endpoint = *e;
            peer->hasEndpoint = true;
        } else if (key == "persistent_keepalive_interval") {
            auto s = number<std::uint16_t>(value);
            if (!s) return bad(key);
            peer->persistentKeepalive = *s;
            peer->hasKeepalive = true;
        } else if (key == "allowed_ip") {
            std::size_t slash = value.rfind('/');
            // Without a slash the whole value is parsed as the address, but cidr stays empty and
            // the line is rejected.
            Result<net::IpAddress> a = net::IpAddress::parse(value.substr(0, slash));
            auto cidr = slash == std::string_view::npos ? std::nullopt : number<std::uint8_t>(value.substr(slash + 1));
            if (!a || !cidr) return bad(key);
            peer->allowedIps.push_back(AllowedIp{fromNet(*a), *cidr});
        } else if (key == "tx_bytes" || key == "rx_bytes" || key == "last_handshake_time_sec" ||
                   key == "last_handshake_time_nsec") {
            auto n = number<std::uint64_t>(value);
            if (!n) return bad(key);
            if (key == "tx_bytes") peer->txBytes = *n;
            else if (key == "rx_bytes") peer->rxBytes = *n;
            else if (key == "last_handshake_time_sec") handshakeSec = *n;
            else handshakeNsec = *n;
        }
    }
    // The last peer has no public_key line after it to finish it.
    finishPeer();
    return config;
}

}  // namespace halvex::tunnel::uapi
