#pragma once
// A scriptable in-memory service control manager for tests.
//
//   sys::testing::FakeServiceControl scm;
//   scm.add("Halvex", {.status = {.state = sys::ServiceState::Running}});
//   auto conn = scm.connect();            // a ServiceManager, as connectServiceManager gives
//   scm.service("Halvex").statusScript = {{StopPending}, {Stopped}};   // next queries
//   scm.service("Halvex").startError = Error("denied", 5);
//   EXPECT_EQ(scm.calls(), (std::vector<std::string>{"open Halvex", "control Halvex 1", ...}));
//
// Default behaviour: start sets Running (or the states of `onStart`), a Stop control sets
// Stopped (or `onStop`), queries return `status` — unless `statusScript` holds entries,
// which are taken one per query and the last one stays. Every operation is recorded in
// calls() as "<verb> <name>[ <detail>]". Safe to use from several threads.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/service_control.h"

namespace halvex::sys::testing {

struct FakeService {
    ServiceConfig config;
    ServiceStatus status;
    std::deque<ServiceStatus> statusScript;
    RecoveryActions recovery;
    std::string sddl;
    bool markedForDelete = false;

    // Errors returned by the next calls of each operation (they stay until cleared).
    std::optional<Error> openError, queryError, startError, controlError;
    std::optional<Error> queryConfigError, updateConfigError, recoveryError, securityError, removeError;

    // Replace the default start/stop effects; they run under the fake's lock.
    std::function<void(FakeService&)> onStart, onStop;
    int starts = 0;
    int stops = 0;
};

// Handles refer to this object, so it must outlive them.
class FakeServiceControl {
public:
    FakeServiceControl() = default;
    FakeServiceControl(const FakeServiceControl&) = delete;
    FakeServiceControl& operator=(const FakeServiceControl&) = delete;

    // Registers (or replaces) a service.
    FakeService& add(const std::string& name, FakeService service = {});
    // The service's record; it must exist.
    FakeService& service(const std::string& name);
    bool exists(const std::string& name) const;

    // A new connection, or connectError when set.
    Result<std::unique_ptr<ServiceManager>> connect();
    // A function usable where code takes a connector.
    std::function<Result<std::unique_ptr<ServiceManager>>()> connector();

    std::optional<Error> connectError;
    std::optional<Error> createError;

    std::vector<std::string> calls() const;
    void clearCalls();

    // Used by the handles.
    std::mutex& mutex() const { return _mutex; }
    void record(std::string call);
    std::map<std::string, FakeService>& services() { return _services; }

private:
    mutable std::mutex _mutex;
    std::map<std::string, FakeService> _services;
    std::vector<std::string> _calls;
};

}  // namespace halvex::sys::testing
