#pragma once
// The connection options the settings screen shows.

#include "services/vpn_engines.h"

namespace halvex {

struct VpnOptions {
    // Auto-connect is on and the user's last disconnect paused it; false whenever
    // auto-connect is off.
    bool autoConnectPaused = false;
    // The system keeps a VPN always on. No desktop platform reports this; always false.
    bool alwaysOn = false;
    // The operating system's VPN state; all false when it could not be read.
    VpnSystemState systemState;

    bool operator==(const VpnOptions&) const = default;
};

}  // namespace halvex
