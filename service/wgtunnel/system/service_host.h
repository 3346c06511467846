#pragma once
// The tunnel service as its service manager sees it: the dispatcher that runs the service
// body, the status reports it sends, and the control requests it receives.
//
// Windows: the service control dispatcher (StartServiceCtrlDispatcher) runs the body on its
// service thread; statuses go through SetServiceStatus; controls come from the control
// handler. Linux: the body runs on the calling thread; statuses are the supervisor's status
// lines (sys/supervised_service.h); SIGTERM and SIGINT arrive as the Stop control.
//
// Contract:
// - run() returns after the body has returned and the Stopped status with the body's exit
//   codes has been reported. It fails only when the dispatcher cannot start (e.g. Windows:
//   not started by the service control manager).
// - Interrogate is answered by the host itself with the last reported status; the body sees
//   every other control through its handler. A control that arrives before a handler is set
//   is kept (the latest one) and delivered when the handler is set.
// - The control handler is called on a thread of the host and must return quickly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sys/error.h"
#include "sys/service_control.h"

namespace halvex::tunnel {

// Control requests by their service-manager numbers.
namespace ServiceControlCode {
inline constexpr std::uint32_t Stop = 1;
inline constexpr std::uint32_t Interrogate = 4;
inline constexpr std::uint32_t Shutdown = 5;
}  // namespace ServiceControlCode

// What the service ends with: a Windows error number, or 1066 with the service's own code.
struct ServiceExit {
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    bool operator==(const ServiceExit&) const = default;
};

// Who holds the service manager's database lock (start-up at boot waits on it).
struct ServiceDatabaseLock {
    std::chrono::seconds age{0};
    std::string owner;
};

// The running service's side of its service manager.
class ServiceSession {
public:
    virtual ~ServiceSession() = default;

    // Sends a status. `acceptsStop` lets Stop and Shutdown in.
    virtual void reportStatus(sys::ServiceState state, bool acceptsStop) = 0;
    // Where control requests go from now on (see the contract above).
    virtual void setControlHandler(std::function<void(std::uint32_t control)> handler) = 0;
    // True when the system started the service at boot (automatic or delayed-automatic start).
    virtual bool startedAtBoot() = 0;
    // The database lock when the service manager's database is locked, else none.
    virtual std::optional<ServiceDatabaseLock> databaseLock() = 0;
};

using ServiceBody = std::function<ServiceExit(ServiceSession&)>;

class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    virtual Status run(const std::string& serviceName, ServiceBody body) = 0;
};

}  // namespace halvex::tunnel
