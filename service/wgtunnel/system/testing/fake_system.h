#pragma once
// In-memory stand-ins for the small seams of the tunnel service: service host, script
// runner, privileges, administrator settings and resolver. Each records what it was asked
// and can be told to fail. Safe to use from several threads.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/wgtunnel/system/admin_settings.h"
#include "service/wgtunnel/system/privileges.h"
#include "service/wgtunnel/system/resolver.h"
#include "service/wgtunnel/system/script_runner.h"
#include "service/wgtunnel/system/service_host.h"

namespace halvex::tunnel::testing {

// run() runs the body on the calling thread; a test thread sends controls and waits for
// statuses meanwhile.
class FakeServiceHost : public ServiceHost, public ServiceSession {
public:
    struct Report {
        sys::ServiceState state;
        bool acceptsStop;
        bool operator==(const Report&) const = default;
    };

    Status run(const std::string& serviceName, ServiceBody body) override;

    // Delivers a control as the service manager would (kept until a handler is set).
    void sendControl(std::uint32_t control);
    // Block until a status with that state (or exactly that report) has been sent, or the
    // body has ended.
    bool waitForState(sys::ServiceState state);
    bool waitForReport(const Report& report);
    std::vector<Report> reports() const;
    std::string serviceName() const;
    std::optional<ServiceExit> exit() const;

    bool atBoot = false;
    std::optional<ServiceDatabaseLock> lock;
    std::optional<Error> runError;  // run() fails with this without running the body

    // ServiceSession
    void reportStatus(sys::ServiceState state, bool acceptsStop) override;
    void setControlHandler(std::function<void(std::uint32_t)> handler) override;
    bool startedAtBoot() override { return atBoot; }
    std::optional<ServiceDatabaseLock> databaseLock() override { return lock; }

private:
    bool waitUntil(const std::function<bool(const Report&)>& wanted);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Report> _reports;
    std::function<void(std::uint32_t)> _handler;
    std::optional<std::uint32_t> _pending;
    std::string _name;
    std::optional<ServiceExit> _exit;
};

class FakeScriptRunner : public ScriptRunner {
public:
    struct Run {
        std::string command;
        std::string tunnelName;
    };
    Result<int> run(const std::string& command, const std::string& tunnelName,
                    const std::function<void(const std::string&)>& output) override;
    std::vector<Run> runs() const;

    // What the next runs print and end with (by command text; default: no output, status 0).
    std::map<std::string, std::vector<std::string>> outputs;
    std::map<std::string, int> statuses;
    std::map<std::string, Error> failures;

private:
    mutable std::mutex _mutex;
    std::vector<Run> _runs;
};

class FakePrivileges : public PrivilegeDropper {
public:
    Status dropPrivileges() override {
        ++drops;
        return failure;
    }
    int drops = 0;
    Status failure;
};

class FakeAdminSettings : public AdminSettings {
public:
    bool dangerousScriptExecution() override { return scripts; }
    bool scripts = false;
};

class FakeResolver : public HostResolver {
public:
    Result<std::vector<net::IpAddress>> resolve(const std::string& host) override;
    std::map<std::string, std::vector<net::IpAddress>> hosts;  // unknown hosts fail
};

}  // namespace halvex::tunnel::testing
