#pragma once
// The `service` command: runs the manager service until it is told to stop.
//
// Linux: in the foreground (or under systemd), until SIGTERM or SIGINT; it tells systemd
// when it is ready (Type=notify). Windows: under the service control dispatcher as the
// service "Halvex", reporting Start-pending, Running and Stopped, stopping on Stop and
// Shutdown.
//
// Start: the data folder is prepared (a failure ends the service with exit code 1), the
// log line "Halvex service 1.0.0 starting" is written, the control pipe opens with the
// given operations. Stop: the pipe closes, `onStop` runs (the manager's own clean-up),
// "Halvex service stopped" is logged.

#include <functional>
#include <memory>

#include "sys/error.h"
#include "winsvc/log.h"
#include "winsvc/operations.h"

namespace halvex::svc {

struct ManagerHooks {
    Operations operations;
    std::function<void()> beforeServe;  // after the data folder is ready, before the pipe opens
    std::function<void()> onStop;       // after the pipe has closed
};

// Blocks until the service stops. The error is what `service: %v` prints.
// On Linux the stop signals are blocked for every thread started after this call and
// taken by the calling thread; start threads of the manager in `beforeServe`, not before.
Status runManagerService(ManagerHooks hooks, Logger& log);

// The platform-neutral part used by the runner of each system.
class ManagerCore {
public:
    ManagerCore(ManagerHooks hooks, Logger& log);
    ~ManagerCore();
    // Data folder and the start-up log line; an error means the service cannot run.
    Status prepare();
    // Opens the control pipe (after `beforeServe`).
    Status serve();
    // Closes the pipe, runs `onStop`, logs the stop. Safe to call more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace halvex::svc
