#pragma once
// Which device has a tunnel, with which key and address.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "address_pool.h"
#include "peer_registrar.h"

namespace halvex::demo {

struct TunnelGrant {
    std::string address;  // with prefix, for example 10.8.0.2/32
};

enum class TunnelRefusal { none, deviceLimit, noAddress, peerFailed };

struct TunnelOutcome {
    std::optional<TunnelGrant> grant;
    TunnelRefusal refusal = TunnelRefusal::none;
    std::string detail;  // why the peer failed, for the log
};

// A device is one user's device id (or, without an id, one user's key). Each device keeps
// its tunnel address across reconnects; when the network runs out, addresses of devices
// without a tunnel are taken back, least recently used first. A key belongs to at most one
// open tunnel: connecting a key that another device holds moves it. With a registrar every
// open tunnel's key is admitted to the real peer. Thread-safe; registrar calls are
// serialised.
class TunnelRegistry {
public:
    TunnelRegistry(Ipv4Network network, std::shared_ptr<PeerRegistrar> registrar);

    TunnelOutcome open(const std::string& userId, const std::string& deviceId, const std::string& publicKey,
                       int maxDevices);
    // Closes the user's tunnel with this key; false when the user has none with it.
    bool closeKey(const std::string& userId, const std::string& publicKey);
    // Closes all the user's tunnels; answers how many there were.
    int closeUser(const std::string& userId);
    int openTunnels(const std::string& userId) const;

private:
    struct Device {
        std::string userId;
        std::string publicKey;  // of the open tunnel, or the last one
        bool open = false;
        std::uint64_t lastUse = 0;
    };
    void closeLocked(Device& device);
    std::optional<std::uint32_t> addressLocked(const std::string& owner);

    AddressPool _pool;
    std::shared_ptr<PeerRegistrar> _registrar;
    mutable std::mutex _mutex;
    std::map<std::string, Device> _devices;  // owner → device
    std::uint64_t _uses = 0;
};

}  // namespace halvex::demo
