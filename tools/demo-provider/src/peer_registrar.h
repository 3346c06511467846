#pragma once
// The WireGuard peer that devices' tunnels end at.

#include <string>

#include "sys/error.h"

namespace halvex::demo {

// Admits device keys to the provider's WireGuard interface.
// `addPeer` admits `publicKey` with `allowedIp` (for example 10.8.0.2/32) as its only
// tunnel address; calling it again for the same key replaces that address. `removePeer`
// takes the key off the interface; removing a key that is not there succeeds. Keys are
// checked WireGuard keys by the time they get here. Calls may come from several threads.
class PeerRegistrar {
public:
    virtual ~PeerRegistrar() = default;
    virtual Status addPeer(const std::string& publicKey, const std::string& allowedIp) = 0;
    virtual Status removePeer(const std::string& publicKey) = 0;
};

}  // namespace halvex::demo
