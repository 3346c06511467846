#pragma once
// Control of background services, shaped after the Windows Service Control Manager so
// the service program's logic (install, stop, connect) is written once for every system.
//
// Contract:
//  - connectServiceManager() opens a connection; every call returns a new connection.
//  - ServiceManager::open/create hand out a Service handle; destroying it closes it.
//  - Failures are Errors whose osCode() carries the SCM's code where the logic depends on
//    it (see ServiceError below): opening a missing service gives 1060, starting a running
//    one 1056, a Stop control to a stopped one 1062, a control the service does not accept
//    at the moment 1061, a service already marked for deletion 1072, creating an existing
//    one 1073. Other failures carry the system's own code (Windows) or none (Linux).
//  - States, accepted controls and exit codes use the SCM's numbers (ServiceState).
//
// Implementations:
//  - service_control_win32.cpp: the real Service Control Manager.
//  - service_control_linux.cpp: a supervisor inside the calling process. A created service
//    is remembered for the life of the process; start runs its command line (split by the
//    Windows command-line rules, see command_line.h) as a child process; Stop sends it
//    SIGTERM. The child reports its state over a status pipe — the protocol is described
//    in supervised_service.h, which the child side includes. A service's configuration,
//    recovery actions and access list are kept but have no further effect on Linux.
//  - sys/testing/fake_service_control.h: a scriptable fake for tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::sys {

// Service states as the SCM numbers them.
enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Operating-system codes the service logic tests for.
namespace ServiceError {
inline constexpr std::uint32_t DoesNotExist = 1060;       // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr std::uint32_t CannotAcceptCtrl = 1061;   // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
inline constexpr std::uint32_t NotActive = 1062;          // ERROR_SERVICE_NOT_ACTIVE
inline constexpr std::uint32_t AlreadyRunning = 1056;     // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr std::uint32_t SpecificError = 1066;      // ERROR_SERVICE_SPECIFIC_ERROR
inline constexpr std::uint32_t ProcessAborted = 1067;     // ERROR_PROCESS_ABORTED
inline constexpr std::uint32_t MarkedForDelete = 1072;    // ERROR_SERVICE_MARKED_FOR_DELETE
inline constexpr std::uint32_t Exists = 1073;             // ERROR_SERVICE_EXISTS
}  // namespace ServiceError

// Controls a service may accept (bits of ServiceStatus::controlsAccepted).
namespace ServiceAccepts {
inline constexpr std::uint32_t Stop = 0x1;
inline constexpr std::uint32_t Shutdown = 0x4;
}  // namespace ServiceAccepts

// The status record of a service.
struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;  // milliseconds
    std::uint32_t processId = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;  // meaningful when win32ExitCode is 1066
};

// Configuration of a service. Numbers are the SCM's.
struct ServiceConfig {
    static constexpr std::uint32_t OwnProcess = 0x10;
    static constexpr std::uint32_t AutoStart = 2;
    static constexpr std::uint32_t DemandStart = 3;
    static constexpr std::uint32_t ErrorNormal = 1;
    static constexpr std::uint32_t SidTypeNone = 0;
    static constexpr std::uint32_t SidTypeUnrestricted = 1;

    std::uint32_t serviceType = OwnProcess;
    std::uint32_t startType = DemandStart;
    std::uint32_t errorControl = ErrorNormal;
    // The whole command line, quoted by the Windows rules (command_line.h).
    std::string commandLine;
    std::vector<std::string> dependencies;
    std::string account;  // empty: LocalSystem
    std::string displayName;
    std::string description;
    std::uint32_t sidType = SidTypeNone;
};

// What the SCM does after the service fails.
struct RecoveryAction {
    enum class Kind : std::uint32_t { None = 0, Restart = 1, Reboot = 2, RunCommand = 3 };
    Kind kind = Kind::Restart;
    std::uint32_t delayMs = 0;
};
struct RecoveryActions {
    std::vector<RecoveryAction> actions;
    std::uint32_t resetPeriodSeconds = 0;
};

// Controls that can be sent.
enum class ServiceControl : std::uint32_t { Stop = 1, Interrogate = 4 };

// An open service. Closing happens on destruction.
class Service {
public:
    virtual ~Service() = default;

    virtual Result<ServiceStatus> queryStatus() = 0;
    // Starts the service; 1056 when it already runs.
    virtual Status start() = 0;
    // Sends a control and returns the status the service reported.
    virtual Result<ServiceStatus> control(ServiceControl control) = 0;
    virtual Result<ServiceConfig> queryConfig() = 0;
    // Replaces the whole configuration (account and password unchanged when `account`
    // is what queryConfig returned).
    virtual Status updateConfig(const ServiceConfig& config) = 0;
    virtual Status setRecoveryActions(const RecoveryActions& actions) = 0;
    // Replaces the service's access list with the DACL of an SDDL text.
    virtual Status setSecurity(const std::string& sddl) = 0;
    // Marks the service for deletion; it disappears once stopped and closed.
    virtual Status remove() = 0;
};

// A connection to the service control manager.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual Result<std::unique_ptr<Service>> open(const std::string& name) = 0;
    virtual Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& config) = 0;
};

// How much the caller asks for. `Administer` needs administrator rights on Windows;
// `Use` (query, start, interrogate) is what an ordinary interactive user may do with a
// service whose access list allows it.
enum class ServiceAccess { Administer, Use };

// Connects to this system's service control manager.
Result<std::unique_ptr<ServiceManager>> connectServiceManager(ServiceAccess access = ServiceAccess::Administer);

}  // namespace halvex::sys
