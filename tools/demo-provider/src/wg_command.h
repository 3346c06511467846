#pragma once
// Admits device keys to a local WireGuard interface with the wg tool.

#include <chrono>
#include <string>

#include "peer_registrar.h"

namespace halvex::demo {

class WgCommandRegistrar : public PeerRegistrar {
public:
    // `program` is the wg tool (a name on PATH or a path); `interfaceName` the interface
    // it configures. `interfaceName` must be a valid interface name (see isInterfaceName).
    WgCommandRegistrar(std::string program, std::string interfaceName,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

    // wg set NAME peer KEY allowed-ips ADDRESS
    Status addPeer(const std::string& publicKey, const std::string& allowedIp) override;
    // wg set NAME peer KEY remove
    Status removePeer(const std::string& publicKey) override;

private:
    std::string _program;
    std::string _interface;
    std::chrono::milliseconds _limit;
};

// 1 to 15 characters of letters, digits and "_", "-", ".", "=", "+", not starting with "-".
bool isInterfaceName(const std::string& name);

}  // namespace halvex::demo
