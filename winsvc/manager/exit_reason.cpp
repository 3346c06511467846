/*
 * Turns the final status of the tunnel service into a sentence for the user. The service's own
 * code is looked up first; without one the Win32 exit code is used, and a general text covers the
 * rest.
 */
#include "winsvc/manager/exit_reason.h"

#include "winsvc/wgtunnel/driver/os_error.h"

namespace halvex::svc {
namespace {

// Indexed by the tunnel service's error code.
constexpr const char* kServiceErrorTexts[] = {
    nullptr,
    "Unable to open log file",
    "Unable to load configuration from path",
    "Unable to create network adapter",
    "Unable to resolve one or more DNS hostname endpoints",
    "Unable to enable firewall rules",
    "Unable to set device configuration",
    "Unable to bring up adapter",
    "Unable to bind sockets to default route",
    "Unable to monitor default route MTU for changes",
    "Unable to configure adapter network settings",
    "Unable to determine path of running executable",
    "Unable to track existing tunnels",
    "Unable to enumerate current sessions",
    "Unable to drop privileges",
    "An error occurred while running a configuration script command",
    "An internal Windows error has occurred",
};
// 17 entries, so valid codes run from 1 to 16; new texts must be added in code order.
constexpr std::uint32_t kServiceErrorCount = sizeof(kServiceErrorTexts) / sizeof(kServiceErrorTexts[0]);

}  // namespace

std::string tunnelExitReason(const sys::ServiceStatus& status) {
    std::uint32_t code = status.serviceSpecificExitCode;
    if (code == 0) {
        // SpecificError merely points to the service's own code, which is 0 here, so it explains
        // nothing.
        if (status.win32ExitCode != 0 && status.win32ExitCode != sys::ServiceError::SpecificError)
            return tunnel::osErrorText(status.win32ExitCode);
        return "the VPN stopped while starting";
    }
    // Code 1 gives "Unable to open log file"; 17 falls through to the unknown text.
    if (code < kServiceErrorCount) return kServiceErrorTexts[code];
    return "An unknown error has occurred";
}

}  // namespace halvex::svc
