#pragma once
// The tunnel manager as the `service` command runs it: the system's service control, the
// driver, the data folder and the log file, plugged into the manager runner's hooks.
//
//   Logger log;
//   ManagerService tunnels(log, tunnelFile);      // opens the log file in the data folder
//   runManagerService(tunnels.hooks(std::move(hooks)), log);

#include <functional>
#include <memory>
#include <string>

#include "winsvc/log.h"
#include "winsvc/manager/tunnel_manager.h"
#include "winsvc/manager_run.h"

namespace halvex::svc {

class ManagerService {
public:
    using TunnelFile = std::function<Result<std::string>(const Caller&, const Request&)>;

    // Prepares the data folder and sends the log there; when the folder cannot be
    // prepared the log stays on standard error (the runner then ends the service).
    ManagerService(Logger& log, TunnelFile tunnelFile);
    // The same over other service control, driver or paths (tests).
    ManagerService(Logger& log, TunnelManager::Dependencies deps);

    // `base` with connect, disconnect, forget and stats answered by the tunnel manager,
    // the leftover tunnel stopped before the pipe opens and the tunnel stopped when the
    // service stops. Hooks already in `base` run as well (theirs first on start, last on
    // stop). The returned hooks refer to this object.
    ManagerHooks hooks(ManagerHooks base);

    TunnelManager& tunnels() { return *_manager; }

private:
    std::unique_ptr<TunnelManager> _manager;
};

}  // namespace halvex::svc
