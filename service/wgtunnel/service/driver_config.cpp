/*
 * Copies a tunnel configuration into the driver's block, peer by peer and in the same order. The
 * has... and replace... flags mark which fields the block sets; the first endpoint without an IP
 * address ends the conversion, and no partial block is returned.
 */
#include "service/wgtunnel/service/driver_config.h"

namespace halvex::tunnel {
namespace {

IpAddress driverAddress(const net::IpAddress& a) {
    IpAddress out;
    out.family = a.is4() ? AddressFamily::ipv4 : AddressFamily::ipv6;
    out.bytes = a.bytes();
    return out;
}

}  // namespace

Result<InterfaceConfig> toDriverConfig(const Config& conf) {
    InterfaceConfig block;
    block.hasPrivateKey = true;
    block.privateKey = conf.iface.privateKey;
    // Port 0 means none was configured, so the flag stays off.
    block.hasListenPort = conf.iface.listenPort != 0;
    block.listenPort = conf.iface.listenPort;
    block.replacePeers = true;
    for (std::size_t i = 0; i < conf.peers.size(); ++i) {
        const Peer& from = conf.peers[i];
        PeerConfig peer;
        peer.publicKey = from.publicKey;
        peer.hasPresharedKey = from.presharedKey.has_value();
        if (from.presharedKey) peer.presharedKey = *from.presharedKey;
        // Set for each peer, so a keepalive of 0 is handed over too.
        peer.hasKeepalive = true;
        peer.persistentKeepalive = from.persistentKeepalive;
        if (from.endpoint) {
            auto ip = from.endpoint->ip();
            // Positions count from 1 in the message: index 0 is reported as peer 1.
            if (!ip) return Error("the endpoint of peer " + std::to_string(i + 1) + " has no address");
            peer.hasEndpoint = true;
            peer.endpoint = {driverAddress(*ip), from.endpoint->port};
        }
        peer.replaceAllowedIps = true;
        for (const net::IpPrefix& p : from.allowedIps)
            peer.allowedIps.push_back({driverAddress(p.address()), static_cast<std::uint8_t>(p.bits())});
        block.peers.push_back(std::move(peer));
    }
    return block;
}

}  // namespace halvex::tunnel
