/*
 * Installs, removes and stops the manager service and the tunnel service through the service
 * control manager passed in. Installing either takes over an existing manager service or creates
 * one, and both paths then meet to set access rights and recovery and to start it. Removing and
 * stopping work through both services even when one fails, and report a single error at the end.
 */
#include "service/install.h"

#include "sys/command_line.h"

namespace halvex::svc {

using sys::ServiceConfig;
using sys::ServiceState;

namespace {

const char* kDisplayName = "Halvex";
const char* kDescription = "Lets the Halvex app turn the VPN on and off.";

// A service that is already running counts as started, so this can be repeated. The wait can end
// without an error in another state, which is why the state itself is checked too.
Status startAndWait(sys::Service& service, const InstallTiming& timing) {
    if (auto err = service.start(); err && !err->has(sys::ServiceError::AlreadyRunning)) return err;
    auto waited = waitFor(service, ServiceState::Running, timing.startTimeout, timing.clock);
    if (waited.error) return waited.error;
    if (waited.status.state != ServiceState::Running) return Error("the service did not start");
    return {};
}

}  // namespace

ServiceConfig managerServiceConfig(const std::string& exePath) {
    ServiceConfig config;
    config.serviceType = ServiceConfig::OwnProcess;
    config.startType = ServiceConfig::AutoStart;
    config.errorControl = ServiceConfig::ErrorNormal;
    // The "service" argument follows the program path; the update path in installManagerService
    // must pass the same one.
    config.commandLine = sys::joinCommandLine({exePath, "service"});
    // Windows starts these services before this one.
    config.dependencies = {"Nsi", "TcpIp"};
    config.displayName = kDisplayName;
    config.description = kDescription;
    config.sidType = ServiceConfig::SidTypeNone;
    return config;
}

sys::RecoveryActions managerRecoveryActions() {
    using Kind = sys::RecoveryAction::Kind;
    // Delays are in milliseconds and the reset period in seconds: 86400 = 24 * 3600.
    return {{{Kind::Restart, 2000}, {Kind::Restart, 5000}, {Kind::Restart, 30000}}, 86400};
}

// Safe to repeat: a second run finds the service and updates it. If the final start fails, the
// service stays installed and the error is returned.
Status installManagerService(sys::ServiceManager& scm, const std::string& exePath, const InstallTiming& timing) {
    std::unique_ptr<sys::Service> service;
    auto opened = scm.open(kManagerServiceName);
    if (opened) {
        service = std::move(*opened);
        // A running process keeps its old command line, so it is stopped first and the start at
        // the end launches the new one.
        stopService(scm, kManagerServiceName, timing.stopTimeout, timing.clock);  // result ignored
        auto config = service->queryConfig();
        if (!config) return config.error();
        // Ours to set; the rest (account, error control, SID type) stays as it was.
        const ServiceConfig wanted = managerServiceConfig(exePath);
        // Always quoted here, needed or not.
        config->commandLine = "\"" + exePath + "\" service";
        config->startType = wanted.startType;
        config->dependencies = wanted.dependencies;
        config->displayName = wanted.displayName;
        config->description = wanted.description;
        if (auto err = service->updateConfig(*config)) return err;
    } else if (opened.error().has(sys::ServiceError::DoesNotExist)) {
        auto created = scm.create(kManagerServiceName, managerServiceConfig(exePath));
        if (!created) return created.error();
        service = std::move(*created);
    } else {
        // Only "does not exist" leads to creation; other failures to open, such as denied access,
        // end here.
        return opened.error();
    }

    service->setSecurity(kManagerServiceSddl);            // failures ignored
    service->setRecoveryActions(managerRecoveryActions());  // failures ignored
    return startAndWait(*service, timing);
}

// Results of the stops are dropped, so only a failed deletion is reported. Nothing returns early,
// so trouble with the tunnel service does not keep the manager service from being deleted.
Status removeServices(sys::ServiceManager& scm, const InstallTiming& timing) {
    stopService(scm, tunnelServiceName(), timing.stopTimeout, timing.clock);
    stopService(scm, kManagerServiceName, timing.stopTimeout, timing.clock);
    Status tunnelError = deleteService(scm, tunnelServiceName());
    Status managerError = deleteService(scm, kManagerServiceName);
    return tunnelError ? tunnelError : managerError;
}

Status stopServices(sys::ServiceManager& scm, const InstallTiming& timing) {
    Status tunnelError = stopService(scm, tunnelServiceName(), timing.stopTimeout, timing.clock);
    Status managerError = stopService(scm, kManagerServiceName, timing.stopTimeout, timing.clock);
    return tunnelError ? tunnelError : managerError;
}

}  // namespace halvex::svc
