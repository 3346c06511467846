#pragma once
// Timings of the VPN connection (VpnConnection). Defaults are the product's;
// tests shrink them.

#include <chrono>

namespace halvex {

struct VpnTimings {
    std::chrono::milliseconds readyWait{8000};         // callers wait this long for start-up
    std::chrono::milliseconds connect{45000};          // the host's tunnel start
    std::chrono::milliseconds handshakeWait{8000};     // waiting for the first handshake
    std::chrono::milliseconds handshakePoll{300};      // between readings while waiting
    std::chrono::milliseconds statsCall{2000};         // one reading while waiting
    std::chrono::milliseconds stopAfterFailure{5000};  // tunnel stop after a failed attempt
    std::chrono::milliseconds disconnectSettle{500};   // after the tunnel stopped
    std::chrono::milliseconds pollInterval{1000};      // statistics poll while up
    std::chrono::milliseconds staleHandshake{180000};  // no handshake for this long = connecting
    std::chrono::milliseconds startGrace{20000};       // an idle engine this soon after a connect
    std::chrono::milliseconds publicIpLookup{5000};    // echo service request
};

}  // namespace halvex
