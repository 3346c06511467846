/*
 * Stands in for the service host, the script runner and the resolver in tests. The host runs the
 * service body on the calling thread and collects its reports, while another thread can send
 * controls and wait for states. Its mutex guards the reports, exit codes, handler and pending
 * control, and is never held while the body or a handler runs, since both may call back into the
 * host.
 */
#include "service/wgtunnel/system/testing/fake_system.h"

#include <algorithm>

namespace halvex::tunnel::testing {

Status FakeServiceHost::run(const std::string& serviceName, ServiceBody body) {
    // A planned error returns before the body starts, so no name, report or exit is recorded.
    if (runError) return runError;
    {
        std::lock_guard lock(_mutex);
        _name = serviceName;
    }
    ServiceExit codes = body(*this);
    std::lock_guard lock(_mutex);
    // The exit and the final report are stored under one lock, so a waiter woken by either sees
    // both.
    _exit = codes;
    _reports.push_back({sys::ServiceState::Stopped, false});
    _changed.notify_all();
    return {};
}

void FakeServiceHost::sendControl(std::uint32_t control) {
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(_mutex);
        if (!_handler) {
            // There is room for one control before a handler exists, and a later one replaces it:
            // after 1 and then 4, the handler gets just 4.
            _pending = control;
            return;
        }
        handler = _handler;
    }
    handler(control);
}

bool FakeServiceHost::waitForState(sys::ServiceState state) {
    return waitUntil([&](const Report& r) { return r.state == state; });
}

bool FakeServiceHost::waitForReport(const Report& report) {
    return waitUntil([&](const Report& r) { return r == report; });
}

// Searches the whole history, so a state that has already passed counts at once. The end of the
// body also ends the wait, and the result is then false if the report never came. There is no time
// limit.
bool FakeServiceHost::waitUntil(const std::function<bool(const Report&)>& wanted) {
    // Reads the reports, so it may be called only with the lock held, as wait() does for its
    // condition.
    auto seen = [&] { return std::any_of(_reports.begin(), _reports.end(), wanted); };
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _exit || seen(); });
    return seen();
}

std::vector<FakeServiceHost::Report> FakeServiceHost::reports() const {
    std::lock_guard lock(_mutex);
    return _reports;
}

std::string FakeServiceHost::serviceName() const {
    std::lock_guard lock(_mutex);
    return _name;
}

std::optional<ServiceExit> FakeServiceHost::exit() const {
    std::lock_guard lock(_mutex);
    return _exit;
}

void FakeServiceHost::reportStatus(sys::ServiceState state, bool acceptsStop) {
    std::lock_guard lock(_mutex);
    _reports.push_back({state, acceptsStop});
    _changed.notify_all();
}

void FakeServiceHost::setControlHandler(std::function<void(std::uint32_t)> handler) {
    std::optional<std::uint32_t> pending;
    {
        std::lock_guard lock(_mutex);
        _handler = handler;
        // Taken out under the lock, so an early control is delivered once.
        pending.swap(_pending);
    }
    if (pending && handler) handler(*pending);
}

Result<int> FakeScriptRunner::run(const std::string& command, const std::string& tunnelName,
                                  const std::function<void(const std::string&)>& output) {
    {
        std::lock_guard lock(_mutex);
        // Recorded first, so runs() also lists commands that are set to fail.
        _runs.push_back({command, tunnelName});
    }
    // A planned failure wins over output and status, and no line is passed on. A command without a
    // planned status returns 0.
    if (auto it = failures.find(command); it != failures.end()) return it->second;
    if (auto it = outputs.find(command); it != outputs.end())
        for (const std::string& line : it->second) output(line);
    auto it = statuses.find(command);
    return it == statuses.end() ? 0 : it->second;
}

std::vector<FakeScriptRunner::Run> FakeScriptRunner::runs() const {
    std::lock_guard lock(_mutex);
    return _runs;
}

Result<std::vector<net::IpAddress>> FakeResolver::resolve(const std::string& host) {
    auto it = hosts.find(host);
    // Only names listed in hosts resolve; no real lookup is made.
    if (it == hosts.end()) return Error("unable to resolve " + host + ": no such host");
    return it->second;
}

}  // namespace halvex::tunnel::testing
