#pragma once
// Checks for known system conditions that break tunnels. They only write warnings to the
// tunnel log and never fail the tunnel; any failure to read the system ends a check quietly.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/net/ip.h"
#include "service/wgtunnel/pitfalls/system_state.h"

namespace halvex::pitfalls {

using LogLine = std::function<void(const std::string&)>;
// Runs a job on its own; nobody waits for it. The default starts a detached thread.
using StartTask = std::function<void(std::function<void()>)>;
void runOnOwnThread(std::function<void()> job);

// A disabled DNS client service (dnscache) breaks the tunnel's DNS settings.
void pitfallDnsCacheDisabled(SystemState& system, const LogLine& log);
// NetKVM drivers from v40 up to (not including) v100.85.104.20800 have known faults.
void pitfallVirtioNetworkDriver(SystemState& system, const LogLine& log);
// A peer endpoint routed into the tunnel, leaving through an interface with forwarding or
// weak-host send on, loops. `endpoints` are the peers' resolved endpoint addresses.
void pitfallWeakHostSend(SystemState& system, const LogLine& log, net::Family family,
                         const std::vector<net::IpAddress>& endpoints, std::uint64_t tunnelLuid);

// Once at tunnel start: the DNS-cache check and then the VirtIO check, on one task.
void evaluateStaticPitfalls(std::shared_ptr<SystemState> system, LogLine log, const StartTask& start = runOnOwnThread);
// Each time an address family has been configured: the weak-host check on its own task.
void evaluateDynamicPitfalls(std::shared_ptr<SystemState> system, LogLine log, net::Family family,
                             std::vector<net::IpAddress> endpoints, std::uint64_t tunnelLuid,
                             const StartTask& start = runOnOwnThread);

}  // namespace halvex::pitfalls
