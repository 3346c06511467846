#pragma once
// The WireGuard driver as the service program sees it: adapters that carry one tunnel each,
// their interface-and-peers configuration, and the driver's own housekeeping.
//
// Contract:
// - An Adapter object owns one handle. Destroying it closes the handle; closing the handle
//   that created an adapter removes the adapter, closing an opened one leaves it in place.
// - setConfiguration replaces what the flags of the given configuration say (see the flag
//   fields below) and keeps the rest; configuration() reads the whole current state,
//   including the live counters and handshake times of every peer.
// - Every call may fail; a failure is an Error whose OS code is the driver's error number.
// - The Driver object may be shared between threads; one Adapter is used by one thread at
//   a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::tunnel {

using Key = std::array<std::uint8_t, 32>;

enum class AddressFamily : std::uint8_t { none, ipv4, ipv6 };

// An IP address: the first 4 bytes are used for IPv4, all 16 for IPv6 (network order).
struct IpAddress {
    AddressFamily family = AddressFamily::none;
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

struct AllowedIp {
    IpAddress address;
    std::uint8_t cidr = 0;
    bool operator==(const AllowedIp&) const = default;
};

struct PeerEndpoint {
    IpAddress address;  // family none: no endpoint
    std::uint16_t port = 0;
    bool operator==(const PeerEndpoint&) const = default;
};

struct PeerConfig {
    // Which of the fields below a setConfiguration call applies.
    bool hasPublicKey = true;
    bool hasPresharedKey = false;
    bool hasKeepalive = false;
    bool hasEndpoint = false;
    bool replaceAllowedIps = true;
    bool remove = false;       // take this peer away
    bool updateOnly = false;   // change the peer only if it exists already

    Key publicKey{};
    Key presharedKey{};
    std::uint16_t persistentKeepalive = 0;  // seconds, 0 = off
    PeerEndpoint endpoint;
    std::vector<AllowedIp> allowedIps;

    // Filled in by configuration(); ignored when setting.
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t lastHandshake = 0;  // 100-ns intervals since 1601-01-01 UTC, 0 = never

    bool operator==(const PeerConfig&) const = default;
};

struct InterfaceConfig {
    bool hasPrivateKey = true;
    bool hasPublicKey = false;
    bool hasListenPort = false;
    bool replacePeers = true;

    Key privateKey{};
    Key publicKey{};
    std::uint16_t listenPort = 0;
    std::vector<PeerConfig> peers;

    bool operator==(const InterfaceConfig&) const = default;
};

enum class AdapterState : std::uint8_t { down, up };

// A Windows GUID in its usual four fields.
struct AdapterGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
};

enum class DriverLogLevel : std::uint8_t { info, warning, error };

// level, time of the message (100-ns intervals since 1601-01-01 UTC), text
using DriverLogHandler = std::function<void(DriverLogLevel, std::uint64_t, const std::string&)>;

class Adapter {
public:
    virtual ~Adapter() = default;

    // The interface LUID used for routes, addresses and firewall rules.
    virtual std::uint64_t luid() const = 0;
    // Adapter messages reach the driver's log handler while on.
    virtual Status setLogging(bool on) = 0;
    virtual Status setConfiguration(const InterfaceConfig& config) = 0;
    virtual Result<InterfaceConfig> configuration() = 0;
    virtual Status setState(AdapterState state) = 0;
    virtual Result<AdapterState> state() = 0;
};

class Driver {
public:
    virtual ~Driver() = default;

    // A new adapter; it exists until the returned object is destroyed.
    virtual Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name, const std::string& tunnelType,
                                                           const std::optional<AdapterGuid>& requestedGuid) = 0;
    // The adapter of that name, made by another handle (a running tunnel).
    virtual Result<std::unique_ptr<Adapter>> openAdapter(const std::string& name) = 0;
    // major * 65536 + minor of the loaded driver.
    virtual Result<std::uint32_t> runningVersion() = 0;
    // Where driver and adapter messages go; an empty handler drops them.
    virtual void setLogHandler(DriverLogHandler handler) = 0;
    // Removes the driver from the system when no adapter uses it.
    virtual Status deleteDriver() = 0;
};

// The driver of this operating system, or null where the service program has none.
std::shared_ptr<Driver> systemDriver();

// The handshake time of the configuration (100-ns intervals since 1601) as milliseconds
// since 1970-01-01 UTC; 0 for never or anything not after 1970.
std::uint64_t handshakeUnixMs(std::uint64_t filetime);

}  // namespace halvex::tunnel
