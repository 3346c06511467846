#pragma once
// Errors of the firewall: an operating-system failure is wrapped once with the place of the
// failing call, "Firewall error at <file>:<line>: <cause>"; everything else passes unchanged.

#include "sys/error.h"

namespace halvex::fw {

// `file` is a source path (only its base name is shown) or nullptr when the place is unknown.
Error firewallError(Error cause, const char* file, int line);

}  // namespace halvex::fw

#define HALVEX_FIREWALL_ERROR(cause) ::halvex::fw::firewallError((cause), __FILE__, __LINE__)
