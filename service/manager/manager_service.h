#pragma once
// The tunnel manager as the `service` command runs it: the system's service control, the
// driver, the data folder and the log file, plugged into the manager runner's hooks.
//
//   Logger log;
//   ManagerService tunnels(log, tunnelFile);
//   runManagerService(tunnels.hooks(std::move(hooks)), log);  // the log file opens once the pipe is ours

#include <functional>
#include <memory>
#include <string>

#include "service/log.h"
#include "service/manager/tunnel_manager.h"
#include "service/manager_run.h"

namespace halvex::svc {

class ManagerService {
public:
    using TunnelFile = std::function<Result<std::string>(const Caller&, const Request&)>;

    // Touches nothing yet: the runner first makes sure no other instance serves the pipe.
    ManagerService(Logger& log, TunnelFile tunnelFile);
    // The same over other service control, driver or paths (tests).
    ManagerService(Logger& log, TunnelManager::Dependencies deps);

    // `base` with connect, disconnect, forget and stats answered by the tunnel manager,
    // the log sent to "service.log" in the data folder (only when built with the system's
    // paths), the leftover tunnel stopped before the pipe opens and the tunnel stopped
    // when the service stops. Hooks already in `base` run as well (theirs first on start,
    // last on stop). The returned hooks refer to this object.
    ManagerHooks hooks(ManagerHooks base);

    TunnelManager& tunnels() { return *_manager; }

private:
    Logger& _log;
    bool _logToDataDir = false;
    std::unique_ptr<TunnelManager> _manager;
};

}  // namespace halvex::svc
