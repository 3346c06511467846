/*
 * Builds a TunnelManager, over the real system or over given dependencies, and wires it into the
 * runner's hooks. The constructors only hand callbacks and paths to the manager; stopping
 * leftovers, opening the log and shutting down wait until the runner calls the hooks, whose
 * lambdas reach back to this object's manager and logger.
 */
#include "service/manager/manager_service.h"

#include "sys/paths.h"
#include "service/manager/service_log.h"
#include "service/wgtunnel/system/system_seams.h"

namespace halvex::svc {

ManagerService::ManagerService(Logger& log, TunnelFile tunnelFile) : _log(log), _logToDataDir(true) {
    TunnelManager::Dependencies deps;
    deps.connectScm = [] { return sys::connectServiceManager(); };
    deps.tunnelFile = std::move(tunnelFile);
    deps.ensureDataDir = [] { return ensureDataDir(); };
    deps.recoverSystem = tunnel::recoverAfterTunnel;
    deps.driver = tunnel::systemDriver();
    deps.confPath = sys::confPath();
    deps.executablePath = sys::executablePath();
    _manager = std::make_unique<TunnelManager>(std::move(deps), log);
}

// `_logToDataDir` keeps its default of false here, so the openLog hook runs just the caller's own
// hook.
ManagerService::ManagerService(Logger& log, TunnelManager::Dependencies deps)
    : _log(log), _manager(std::make_unique<TunnelManager>(std::move(deps), log)) {}

ManagerHooks ManagerService::hooks(ManagerHooks base) {
    Operations tunnelOps = _manager->operations();
    base.operations.connect = tunnelOps.connect;
    base.operations.disconnect = tunnelOps.disconnect;
    base.operations.forget = tunnelOps.forget;
    base.operations.stats = tunnelOps.stats;

    // The capture moves the caller's hook out before the assignment replaces it, so the old one
    // survives inside the new one.
    base.openLog = [this, open = std::move(base.openLog)] {
        if (open) open();
        if (!_logToDataDir) return;
        if (Status err = openLog(_log, sys::dataDir())) _log.print("log file: " + err->message());
    };
    base.beforeServe = [this, before = std::move(base.beforeServe)] {
        if (before) before();
        _manager->prepare();
    };
    base.onStop = [this, after = std::move(base.onStop)] {
        _manager->shutdown();
        if (after) after();
    };
    return base;
}

}  // namespace halvex::svc
