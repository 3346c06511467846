#pragma once
// The tunnel service: the process the manager starts for a connect. It loads the
// configuration file, creates the adapter, switches the kill switch on, configures the
// driver and the adapter's IP interfaces, reports Running, and on Stop (or any failure)
// takes everything down again in a shutdown step that runs exactly once.
//
// Its failures end the service with its own error codes (service_error.h) or, when the
// cause is an operating-system error, with that error number.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/service/session_keeper.h"
#include "service/wgtunnel/system/service_host.h"
#include "service/wgtunnel/system/system_seams.h"

namespace halvex::tunnel {

struct TunnelTimings {
    int adapterAttempts = 15;                          // at boot; otherwise one
    std::chrono::milliseconds adapterRetryPause{1000};
    std::chrono::milliseconds configRetryPause{1000};  // interface configuration at boot
    std::chrono::milliseconds interfaceWait{60000};    // for the adapter's first IP interface
    std::chrono::milliseconds shutdownLimit{30000};    // then the process is ended
    SessionTimings session;                            // after sleep and path changes
};

struct TunnelServiceOptions {
    std::filesystem::path path;       // the configuration file
    std::filesystem::path logFolder;  // where log.bin is kept
    std::string version;              // of this program, for the start line
    TunnelTimings timings;
    std::function<std::chrono::milliseconds()> sinceBoot;  // counts the time asleep
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::string()> systemText;  // "Windows 10.0.19045; amd64"
    std::function<std::vector<std::string>()> threadDump;
    // Ends the process after a hung shutdown (with status 777).
    std::function<void()> abortProcess;
    // Runs the warning checks; nobody waits for them.
    std::function<void(std::function<void()>)> startTask;
};

// Options for the running system (real clock, sleeps, process end, detached tasks).
TunnelServiceOptions systemTunnelServiceOptions(std::filesystem::path path, std::string version);

// The tunnel name of a configuration path: "<name>.conf" or "<name>.conf.dpapi".
Result<std::string> tunnelNameFromPath(const std::filesystem::path& path);

// The service body.
ServiceExit executeTunnelService(ServiceSession& session, const SystemSeams& seams, const TunnelServiceOptions& options);

// Checks the path, then runs the service "WireGuardTunnel$<name>" under the seams' host.
Status runTunnelService(const SystemSeams& seams, const TunnelServiceOptions& options);

}  // namespace halvex::tunnel
