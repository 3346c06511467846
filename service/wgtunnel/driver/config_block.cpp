/*
 * Converts an InterfaceConfig to the flat byte block shared with the driver, and back. The block
 * is one interface header followed by the peers, each peer record directly followed by its
 * allowed-IP records; counts in the headers tell where the next record starts. encode sizes the
 * buffer with encodedSize and fills it through Writer, while decode walks the same offsets through
 * Reader and returns an error when the block is too short for its counts. A change to the layout
 * therefore has to reach all three functions.
 */
#include "service/wgtunnel/driver/config_block.h"

#include <algorithm>
#include <cstring>

namespace halvex::tunnel::block {
namespace {

// A buffer of fixed size, filled at byte offsets. It starts zeroed, so gaps and skipped fields go
// out as 0. Offsets are not checked: callers must stay within the size given at construction.
class Writer {
public:
    // Rounds up to whole 64-bit words, so 81 bytes become 11 words, or 88 bytes. Storing words
    // keeps the start of the block aligned for 64-bit fields.
    explicit Writer(std::size_t size) : _words((size + 7) / 8, 0) {}

    std::uint8_t* at(std::size_t offset) { return reinterpret_cast<std::uint8_t*>(_words.data()) + offset; }
    void u8(std::size_t offset, std::uint8_t v) { *at(offset) = v; }
    void u16(std::size_t offset, std::uint16_t v) { le(offset, v, 2); }
    void u32(std::size_t offset, std::uint32_t v) { le(offset, v, 4); }
    void u64(std::size_t offset, std::uint64_t v) { le(offset, v, 8); }
    void bytes(std::size_t offset, const std::uint8_t* data, std::size_t n) { std::memcpy(at(offset), data, n); }
    // Moves the storage out, so this must be the last call on a Writer.
    std::vector<std::uint64_t> take() { return std::move(_words); }

private:
    // Puts the lowest byte first whatever the machine's own order, and needs no alignment: 0x1F90
    // with n = 2 is stored as 90, 1F.
    void le(std::size_t offset, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) *at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::vector<std::uint64_t> _words;
};

// A view of the caller's memory, which must outlive it. Only has() looks at the size; the other
// methods read straight away, so decode checks a range before reading it.
class Reader {
public:
    Reader(const void* data, std::size_t size) : _p(static_cast<const std::uint8_t*>(data)), _size(size) {}

    // Subtracts rather than adding offset and n, a sum that could wrap around. Testing the offset
    // first keeps the subtraction from going below zero: with size 100 and offset 96, n = 4 fits
    // and n = 5 does not.
    bool has(std::size_t offset, std::size_t n) const { return offset <= _size && n <= _size - offset; }
    std::uint8_t u8(std::size_t offset) const { return _p[offset]; }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(le(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(le(offset, 4)); }
    std::uint64_t u64(std::size_t offset) const { return le(offset, 8); }
    void bytes(std::size_t offset, std::uint8_t* out, std::size_t n) const { std::memcpy(out, _p + offset, n); }

private:
    std::uint64_t le(std::size_t offset, int n) const {
        std::uint64_t v = 0;
        // Widened before the shift, because shifting a promoted int by 32 or more is undefined and
        // i reaches 7 for u64.
        for (int i = 0; i < n; ++i) v |= std::uint64_t(_p[offset + i]) << (8 * i);
        return v;
    }
    const std::uint8_t* _p;
    std::size_t _size;
};

std::uint16_t familyNumber(AddressFamily f) {
    switch (f) {
        case AddressFamily::ipv4: return kFamilyIpv4;
        case AddressFamily::ipv6: return kFamilyIpv6;
        default: return 0;
    }
}

// An unknown number becomes none instead of an error, so decode carries on with the rest of the
// block.
AddressFamily familyOf(std::uint16_t number) {
    if (number == kFamilyIpv4) return AddressFamily::ipv4;
    if (number == kFamilyIpv6) return AddressFamily::ipv6;
    return AddressFamily::none;
}

// 0 for no family turns the address copies in encode and decode into copies of nothing.
std::size_t addressLength(AddressFamily f) { return f == AddressFamily::ipv4 ? 4 : f == AddressFamily::ipv6 ? 16 : 0; }

// decode takes these bits apart again in its own body, so a new flag has to be added in both
// places; the same goes for peerFlags.
std::uint32_t interfaceFlags(const InterfaceConfig& c) {
    return (c.hasPublicKey ? kInterfaceHasPublicKey : 0) | (c.hasPrivateKey ? kInterfaceHasPrivateKey : 0) |
           (c.hasListenPort ? kInterfaceHasListenPort : 0) | (c.replacePeers ? kInterfaceReplacePeers : 0);
}

std::uint32_t peerFlags(const PeerConfig& p) {
    return (p.hasPublicKey ? kPeerHasPublicKey : 0) | (p.hasPresharedKey ? kPeerHasPresharedKey : 0) |
           (p.hasKeepalive ? kPeerHasKeepalive : 0) | (p.hasEndpoint ? kPeerHasEndpoint : 0) |
           (p.replaceAllowedIps ? kPeerReplaceAllowedIps : 0) | (p.remove ? kPeerRemove : 0) |
           (p.updateOnly ? kPeerUpdate : 0);
}

// The endpoint as the socket layer's address union (IPv4 or IPv6 form), port in network order.
void writeEndpoint(Writer& w, std::size_t at, const PeerEndpoint& e) {
    std::uint16_t family = familyNumber(e.address.family);
    // Without a family the whole endpoint keeps the zeros it got from Writer.
    if (!family) return;
    w.u16(at, family);
    // High byte first, unlike the other numbers in the block: port 51820 is 0xCA6C and is stored
    // as CA, 6C.
    w.u8(at + 2, static_cast<std::uint8_t>(e.port >> 8));
    w.u8(at + 3, static_cast<std::uint8_t>(e.port));
    // The IPv4 address follows the port directly. In the IPv6 form four bytes of flow information
    // come between them and stay 0, so the address starts at 8.
    if (e.address.family == AddressFamily::ipv4)
        w.bytes(at + 4, e.address.bytes.data(), 4);
    else
        w.bytes(at + 8, e.address.bytes.data(), 16);
}

PeerEndpoint readEndpoint(const Reader& r, std::size_t at) {
    PeerEndpoint e;
    e.address.family = familyOf(r.u16(at));
    if (e.address.family == AddressFamily::none) return e;
    e.port = static_cast<std::uint16_t>((r.u8(at + 2) << 8) | r.u8(at + 3));
    if (e.address.family == AddressFamily::ipv4)
        r.bytes(at + 4, e.address.bytes.data(), 4);
    else
        r.bytes(at + 8, e.address.bytes.data(), 16);
    return e;
}

}  // namespace

// Must match exactly how far encode advances. Two peers with three prefixes and none need
// kInterfaceSize + 2 * kPeerSize + 3 * kAllowedIpSize.
std::size_t encodedSize(const InterfaceConfig& config) {
    std::size_t size = kInterfaceSize;
    for (const PeerConfig& p : config.peers) size += kPeerSize + p.allowedIps.size() * kAllowedIpSize;
    return size;
}

std::vector<std::uint64_t> encode(const InterfaceConfig& config) {
    Writer w(encodedSize(config));
    w.u32(0, interfaceFlags(config));
    w.u16(kInterfaceListenPort, config.listenPort);
    // Keys and the other values are copied whether or not their flag is set; the flags word tells
    // which of them count.
    w.bytes(kInterfacePrivateKey, config.privateKey.data(), 32);
    w.bytes(kInterfacePublicKey, config.publicKey.data(), 32);
    w.u32(kInterfacePeersCount, static_cast<std::uint32_t>(config.peers.size()));

    std::size_t at = kInterfaceSize;
    for (const PeerConfig& p : config.peers) {
        w.u32(at, peerFlags(p));
        w.bytes(at + kPeerPublicKey, p.publicKey.data(), 32);
        w.bytes(at + kPeerPresharedKey, p.presharedKey.data(), 32);
        w.u16(at + kPeerKeepalive, p.persistentKeepalive);
        writeEndpoint(w, at + kPeerEndpoint, p.endpoint);
        w.u64(at + kPeerTxBytes, p.txBytes);
        w.u64(at + kPeerRxBytes, p.rxBytes);
        w.u64(at + kPeerLastHandshake, p.lastHandshake);
        w.u32(at + kPeerAllowedIpsCount, static_cast<std::uint32_t>(p.allowedIps.size()));
        // Steps past the peer record to its first prefix. The inner loop moves on by one record
        // each time, so it ends exactly where the next peer begins.
        at += kPeerSize;
        for (const AllowedIp& ip : p.allowedIps) {
            w.bytes(at, ip.address.bytes.data(), addressLength(ip.address.family));
            w.u16(at + kAllowedIpFamily, familyNumber(ip.address.family));
            w.u8(at + kAllowedIpCidr, ip.cidr);
            at += kAllowedIpSize;
        }
    }
    return w.take();
}

// Values are copied out, so the result does not refer to data afterwards.
Result<InterfaceConfig> decode(const void* data, std::size_t size) {
    Reader r(data, size);
    if (!r.has(0, kInterfaceSize)) return Error("the driver's configuration is too short");

    InterfaceConfig config;
    std::uint32_t flags = r.u32(0);
    config.hasPublicKey = flags & kInterfaceHasPublicKey;
    config.hasPrivateKey = flags & kInterfaceHasPrivateKey;
    config.hasListenPort = flags & kInterfaceHasListenPort;
    config.replacePeers = flags & kInterfaceReplacePeers;
    config.listenPort = r.u16(kInterfaceListenPort);
    r.bytes(kInterfacePrivateKey, config.privateKey.data(), 32);
    r.bytes(kInterfacePublicKey, config.publicKey.data(), 32);
    std::uint32_t peers = r.u32(kInterfacePeersCount);

    std::size_t at = kInterfaceSize;
    for (std::uint32_t i = 0; i < peers; ++i) {
        // The peer count comes from the block itself, so room is checked again for each record
        // before anything in it is read.
        if (!r.has(at, kPeerSize)) return Error("the driver's configuration ends inside a peer");
        PeerConfig p;
        std::uint32_t pf = r.u32(at);
        p.hasPublicKey = pf & kPeerHasPublicKey;
        p.hasPresharedKey = pf & kPeerHasPresharedKey;
        p.hasKeepalive = pf & kPeerHasKeepalive;
        p.hasEndpoint = pf & kPeerHasEndpoint;
        p.replaceAllowedIps = pf & kPeerReplaceAllowedIps;
        p.remove = pf & kPeerRemove;
        p.updateOnly = pf & kPeerUpdate;
        r.bytes(at + kPeerPublicKey, p.publicKey.data(), 32);
        r.bytes(at + kPeerPresharedKey, p.presharedKey.data(), 32);
        p.persistentKeepalive = r.u16(at + kPeerKeepalive);
        p.endpoint = readEndpoint(r, at + kPeerEndpoint);
        p.txBytes = r.u64(at + kPeerTxBytes);
        p.rxBytes = r.u64(at + kPeerRxBytes);
        p.lastHandshake = r.u64(at + kPeerLastHandshake);
        std::uint32_t ips = r.u32(at + kPeerAllowedIpsCount);
        at += kPeerSize;
        // Dividing the remaining bytes avoids a product that could overflow; the has() check above
        // ensures that at is not beyond size here. This one test covers every read in the loop
        // below.
        if (ips > (size - at) / kAllowedIpSize) return Error("the driver's configuration ends inside a peer's prefixes");
        for (std::uint32_t k = 0; k < ips; ++k) {
            AllowedIp ip;
            ip.address.family = familyOf(r.u16(at + kAllowedIpFamily));
            r.bytes(at, ip.address.bytes.data(), addressLength(ip.address.family));
            ip.cidr = r.u8(at + kAllowedIpCidr);
            p.allowedIps.push_back(ip);
            at += kAllowedIpSize;
        }
        config.peers.push_back(std::move(p));
    }
    // Bytes after the last counted record are not examined, so the padding from Writer's rounding
    // does no harm.
    return config;
}

}  // namespace halvex::tunnel::block
