#pragma once
// Service names and the service-control helpers every part of the service program uses.

#include <chrono>
#include <functional>
#include <string>

#include "sys/error.h"
#include "sys/service_control.h"

namespace halvex::svc {

inline constexpr const char* kManagerServiceName = "Halvex";
inline constexpr const char* kTunnelName = "Halvex";

// "WireGuardTunnel$" followed by the tunnel name.
std::string tunnelServiceName();

// Every stop in the system waits this long.
inline constexpr std::chrono::seconds kStopTimeout{30};

// The clock waits run on; tests replace it to run in no time.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
    std::chrono::milliseconds pollInterval{100};

    void pause() const;  // sleeps one poll interval
};

struct WaitResult {
    sys::ServiceStatus status;  // the last status queried
    Status error;
};

// Polls the service until it reaches `wanted` or Stopped (so a service that stops while
// starting ends the wait early), or the time-out passes ("timed out (state %d)"). A query
// error ends the wait at once.
WaitResult waitFor(sys::Service& service, sys::ServiceState wanted, std::chrono::milliseconds timeout,
                   const WaitClock& clock = {});

// Stops the named service and waits until it has stopped. A missing service counts as
// stopped; a service that is not active or cannot take the control right now is waited
// for all the same. "the service did not stop" when it ends in another state.
Status stopService(sys::ServiceManager& scm, const std::string& name, std::chrono::milliseconds timeout,
                   const WaitClock& clock = {});

// Deletes the named service; a missing one or one already marked for deletion is fine.
Status deleteService(sys::ServiceManager& scm, const std::string& name);

// Creates the data folder (and its "keys" folder), readable only by the system and
// administrators (Linux: root only, mode 0700).
Status ensureDataDir();

}  // namespace halvex::svc
