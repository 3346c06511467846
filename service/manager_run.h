#pragma once
// The `service` command: runs the manager service until it is told to stop.
//
// Linux: in the foreground (or under systemd), until SIGTERM or SIGINT; it tells systemd
// when it is ready (Type=notify). Windows: under the service control dispatcher as the
// service "Halvex", reporting Start-pending, Running and Stopped, stopping on Stop and
// Shutdown.
//
// Start: the control pipe's name is claimed first, so that an instance started while
// another serves ends at once ("another process already serves …") and touches nothing of
// the running one's files; then the data folder is prepared (a failure ends the service
// with exit code 1), `openLog` runs, the log line "Halvex service 1.0.0 starting" is
// written, `beforeServe` runs and the pipe serves the given operations. A pipe that could
// not be prepared for another reason is logged; the Windows service then runs without it,
// the Linux one ends. Stop: the pipe takes no more requests and cancels the open ones,
// `onStop` runs (the manager's own clean-up, never behind a client), the pipe's
// connections are waited for, and "Halvex service stopped" is logged.

#include <functional>
#include <memory>

#include "sys/error.h"
#include "service/log.h"
#include "service/operations.h"

namespace halvex::svc {

struct ManagerHooks {
    Operations operations;
    std::function<void()> openLog;      // once the pipe is ours and the data folder ready
    std::function<void()> beforeServe;  // after the start-up log line, before requests are served
    std::function<void()> onStop;       // once the pipe takes no more requests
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
    // Claims the pipe, prepares the data folder and writes the start-up log line; an
    // error means the service cannot run (and, when the pipe is taken, touched nothing).
    Status prepare();
    // Serves the control pipe (after `beforeServe`); the error of a pipe that could not be
    // prepared, already logged.
    Status serve();
    // Stops taking requests, runs `onStop`, closes the pipe, logs the stop. Safe to call
    // more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace halvex::svc
