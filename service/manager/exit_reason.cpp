/*
 * Picks the text for a stopped tunnel service: its own service-specific code comes first, then the
 * system's error code, then a fixed sentence.
 */
#include "service/manager/exit_reason.h"

#include "service/wgtunnel/driver/os_error.h"
#include "service/wgtunnel/service/service_error.h"

namespace halvex::svc {

std::string tunnelExitReason(const sys::ServiceStatus& status) {
    std::uint32_t code = status.serviceSpecificExitCode;
    if (code == 0) {
        // SpecificError merely points to the service-specific code, which is 0 here, so it
        // explains nothing.
        if (status.win32ExitCode != 0 && status.win32ExitCode != sys::ServiceError::SpecificError)
            return tunnel::osErrorText(status.win32ExitCode);
        return "the VPN stopped while starting";
    }
    return tunnel::serviceErrorText(code);
}

}  // namespace halvex::svc
