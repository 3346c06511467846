#include "tunnel_registry.h"

#include <iostream>

namespace halvex::demo {
namespace {

std::string ownerOf(const std::string& userId, const std::string& deviceId, const std::string& publicKey) {
    // The length prefix keeps any two (user, device) pairs apart whatever they contain; the
    // kind prefix keeps device ids and keys apart.
    return std::to_string(userId.size()) + ":" + userId +
           (deviceId.empty() ? "key:" + publicKey : "device:" + deviceId);
}

}  // namespace

TunnelRegistry::TunnelRegistry(Ipv4Network network, std::shared_ptr<PeerRegistrar> registrar)
    : _pool(network), _registrar(std::move(registrar)) {}

std::optional<std::uint32_t> TunnelRegistry::addressLocked(const std::string& owner) {
    if (auto a = _pool.acquire(owner)) return a;
    // Take back the address of the idle device that was used longest ago.
    const std::string* oldest = nullptr;
    std::uint64_t oldestUse = UINT64_MAX;
    for (const auto& [key, device] : _devices) {
        if (device.open || key == owner || !_pool.addressOf(key)) continue;
        if (device.lastUse < oldestUse) {
            oldestUse = device.lastUse;
            oldest = &key;
        }
    }
    if (!oldest) return std::nullopt;
    _pool.release(*oldest);
    return _pool.acquire(owner);
}

void TunnelRegistry::closeLocked(Device& device) {
    device.open = false;
    if (!_registrar) return;
    if (auto err = _registrar->removePeer(device.publicKey))
        std::cerr << "demo-provider: " << err->message() << "\n";
}

TunnelOutcome TunnelRegistry::open(const std::string& userId, const std::string& deviceId,
                                   const std::string& publicKey, int maxDevices) {
    std::lock_guard lock(_mutex);
    std::string owner = ownerOf(userId, deviceId, publicKey);
    Device& device = _devices[owner];
    device.userId = userId;

    if (!device.open) {
        int open = 0;
        for (const auto& [key, d] : _devices)
            if (d.open && d.userId == userId) ++open;
        if (open >= maxDevices) return {std::nullopt, TunnelRefusal::deviceLimit, {}};
    }
    auto address = addressLocked(owner);
    if (!address) return {std::nullopt, TunnelRefusal::noAddress, {}};

    // The key moves here from any other device that holds it. Its registration is
    // overwritten below, so it is not removed from the peer in between.
    for (auto& [key, other] : _devices)
        if (key != owner && other.open && other.publicKey == publicKey) other.open = false;
    // This device's previous key leaves the peer when the device comes back with a new one.
    if (device.open && device.publicKey != publicKey) closeLocked(device);

    std::string allowed = formatIpv4(*address) + "/32";
    device.publicKey = publicKey;
    device.lastUse = ++_uses;
    if (_registrar) {
        if (auto err = _registrar->addPeer(publicKey, allowed)) {
            device.open = false;
            return {std::nullopt, TunnelRefusal::peerFailed, err->message()};
        }
    }
    device.open = true;
    return {TunnelGrant{allowed}, TunnelRefusal::none, {}};
}

bool TunnelRegistry::closeKey(const std::string& userId, const std::string& publicKey) {
    std::lock_guard lock(_mutex);
    bool found = false;
    for (auto& [key, device] : _devices) {
        if (device.open && device.userId == userId && device.publicKey == publicKey) {
            closeLocked(device);
            found = true;
        }
    }
    return found;
}

int TunnelRegistry::closeUser(const std::string& userId) {
    std::lock_guard lock(_mutex);
    int closed = 0;
    for (auto& [key, device] : _devices) {
        if (device.open && device.userId == userId) {
            closeLocked(device);
            ++closed;
        }
    }
    return closed;
}

int TunnelRegistry::openTunnels(const std::string& userId) const {
    std::lock_guard lock(_mutex);
    int open = 0;
    for (const auto& [key, device] : _devices)
        if (device.open && device.userId == userId) ++open;
    return open;
}

}  // namespace halvex::demo
