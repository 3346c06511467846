#include "address_pool.h"

#include <charconv>

namespace halvex::demo {
namespace {

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        unsigned octet = 0;
        auto [next, ec] = std::from_chars(p, end, octet);
        if (ec != std::errc() || next == p || next - p > 3 || octet > 255) return std::nullopt;
        value = (value << 8) | octet;
        p = next;
    }
    if (p != end) return std::nullopt;
    return value;
}

}  // namespace

Result<Ipv4Network> Ipv4Network::parse(const std::string& cidr) {
    auto slash = cidr.find('/');
    if (slash == std::string::npos) return Error("tunnel network " + cidr + " has no prefix length");
    auto address = parseIpv4(cidr.substr(0, slash));
    if (!address) return Error("tunnel network " + cidr + " is not an IPv4 address");
    int prefix = -1;
    std::string prefixText = cidr.substr(slash + 1);
    auto [next, ec] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
    if (ec != std::errc() || next != prefixText.data() + prefixText.size() || prefix < 8 || prefix > 30)
        return Error("tunnel network " + cidr + " needs a prefix length from 8 to 30");
    std::uint32_t hostMask = (std::uint32_t{1} << (32 - prefix)) - 1;
    if (*address & hostMask) return Error("tunnel network " + cidr + " has host bits set");
    return Ipv4Network{*address, prefix};
}

std::string formatIpv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

AddressPool::AddressPool(Ipv4Network network) : _network(network) {}

std::size_t AddressPool::capacity() const {
    // All host addresses minus network, broadcast and the server's own.
    return (std::size_t{1} << (32 - _network.prefix)) - 3;
}

std::optional<std::uint32_t> AddressPool::acquire(const std::string& owner) {
    if (auto it = _byOwner.find(owner); it != _byOwner.end()) return it->second;
    std::uint32_t first = _network.base + 2;
    std::uint32_t last = _network.base + static_cast<std::uint32_t>(capacity()) + 1;
    for (std::uint32_t a = first; a <= last; ++a) {
        if (_byAddress.count(a)) continue;
        _byOwner[owner] = a;
        _byAddress[a] = owner;
        return a;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> AddressPool::addressOf(const std::string& owner) const {
    if (auto it = _byOwner.find(owner); it != _byOwner.end()) return it->second;
    return std::nullopt;
}

void AddressPool::release(const std::string& owner) {
    auto it = _byOwner.find(owner);
    if (it == _byOwner.end()) return;
    _byAddress.erase(it->second);
    _byOwner.erase(it);
}

}  // namespace halvex::demo
