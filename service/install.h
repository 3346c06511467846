#pragma once
// Installing, removing and stopping the services through a service control manager.
// This is what the `install`, `uninstall` and `stop` commands do on Windows; it is
// written against the service-control interface so it runs on the test fake too.

#include <chrono>
#include <functional>
#include <string>

#include "sys/service_control.h"
#include "service/scm.h"

namespace halvex::svc {

// The manager service's fixed configuration; `exePath` goes into the command line.
sys::ServiceConfig managerServiceConfig(const std::string& exePath);

// Who may do what with the manager service: the system and administrators everything,
// interactive users query, start and interrogate (so the desktop host can start it).
inline constexpr const char* kManagerServiceSddl =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// Restart after 2 s, 5 s, 30 s; the failure count is reset after a day.
sys::RecoveryActions managerRecoveryActions();

struct InstallTiming {
    std::chrono::milliseconds stopTimeout = kStopTimeout;
    std::chrono::milliseconds startTimeout{20000};
    WaitClock clock;
};

// Creates the manager service (or reconfigures an existing one for `exePath`), then
// starts it and waits until it runs. The data folder is prepared by the caller.
Status installManagerService(sys::ServiceManager& scm, const std::string& exePath, const InstallTiming& timing = {});

// Stops and deletes the tunnel service and the manager service. Returns the tunnel
// service's deletion error if there is one, else the manager service's.
Status removeServices(sys::ServiceManager& scm, const InstallTiming& timing = {});

// Stops the tunnel service, then the manager service (both always attempted). Returns
// the tunnel service's error if there is one, else the manager service's.
Status stopServices(sys::ServiceManager& scm, const InstallTiming& timing = {});

}  // namespace halvex::svc
