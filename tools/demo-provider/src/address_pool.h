#pragma once
// IPv4 tunnel addresses handed out to devices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sys/error.h"

namespace halvex::demo {

struct Ipv4Network {
    std::uint32_t base = 0;  // network address, host order, host bits cleared
    int prefix = 0;

    // "10.8.0.0/24"; the prefix must leave room for a gateway and at least one device
    // (8 to 30). Host bits set in the address are an error, not silently cleared.
    static Result<Ipv4Network> parse(const std::string& cidr);
};

std::string formatIpv4(std::uint32_t address);

// Hands out the host addresses of a network: the first one (.1 in a /24) belongs to the
// server side of the tunnel, the network and broadcast addresses are never used. Each owner
// keeps its address until it is released, so a device that reconnects gets the same one.
// Not thread-safe; the caller serialises.
class AddressPool {
public:
    explicit AddressPool(Ipv4Network network);

    // The owner's address, allocating the lowest free one on first use; none when full.
    std::optional<std::uint32_t> acquire(const std::string& owner);
    std::optional<std::uint32_t> addressOf(const std::string& owner) const;
    void release(const std::string& owner);
    std::size_t capacity() const;

private:
    Ipv4Network _network;
    std::map<std::string, std::uint32_t> _byOwner;
    std::map<std::uint32_t, std::string> _byAddress;
};

}  // namespace halvex::demo
