#pragma once
// Why a tunnel service stopped, as a text for the person who asked for the tunnel.

#include <string>

#include "sys/service_control.h"

namespace halvex::svc {

// The tunnel service's own codes (service-specific exit codes) have fixed texts; a tunnel
// that ended on an operating-system error gives that error's system text; one that ended
// with neither gives "the VPN stopped while starting".
std::string tunnelExitReason(const sys::ServiceStatus& status);

}  // namespace halvex::svc
