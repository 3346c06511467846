#pragma once
// The tunnel service's own error codes: its service-specific exit codes, and the fixed
// texts the manager shows for them.

#include <cstdint>
#include <string>

namespace halvex::tunnel {

enum class ServiceError : std::uint32_t {
    none = 0,
    logFile = 1,
    loadConfiguration = 2,
    createAdapter = 3,
    dnsLookup = 4,
    firewall = 5,
    deviceSetConfig = 6,
    deviceBringUp = 7,
    bindSocketsToDefaultRoutes = 8,
    monitorMTUChanges = 9,
    setNetConfig = 10,
    determineExecutablePath = 11,
    trackTunnels = 12,
    enumerateSessions = 13,
    dropPrivileges = 14,
    runScript = 15,
    win32 = 16,
};

// "Unable to create network adapter" and so on; "An unknown error has occurred" for a
// number without a text.
std::string serviceErrorText(std::uint32_t code);
inline std::string serviceErrorText(ServiceError code) { return serviceErrorText(static_cast<std::uint32_t>(code)); }

}  // namespace halvex::tunnel
