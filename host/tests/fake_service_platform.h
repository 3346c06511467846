/*
 * Lets a test script what opening the pipe, starting the service and running the installer lead
 * to, and then read back what was asked for. A successful openPipe() hands out a FakePipe that
 * appends to the platform's `written` and plays back its own copy of `replyChunks`. Waits, sleeps,
 * starts and installs go into `log` in call order, while opens are only counted. No call really
 * waits. The mutex covers the log and the counters but not the fields a test sets directly, so set
 * those before other threads use the object.
 */
#pragma once
// A scripted stand-in for the operating system's side of the service link.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/bridge/service_platform.h"

namespace halvex::host::test {

// Borrows `written` from the platform, so a pipe must not outlive the platform that opened it.
class FakePipe final : public PipeConnection {
public:
    FakePipe(std::string* written, std::deque<std::string> chunks, bool failWrite)
        : _written(written), _chunks(std::move(chunks)), _failWrite(failWrite) {}

    Status write(std::string_view data) override {
        // Checked before the append, so a failed write leaves nothing in `written`.
        if (_failWrite) return Error("broken pipe", 109);
        *_written += data;
        return std::nullopt;
    }
    Result<std::string> read(std::size_t maxBytes) override {
        // A used-up script reads as an empty string without an error.
        if (_chunks.empty()) return std::string();
        std::string c = _chunks.front();
        _chunks.pop_front();
        // The marker is already off the queue here, so the failure happens once and the next read
        // goes on with the chunk after it.
        if (c == "<fail>") return Error("read failed", 109);
        return c.substr(0, maxBytes);
    }

private:
    std::string* _written;
    std::deque<std::string> _chunks;
    bool _failWrite;
};

// Each openPipe() takes the next scripted result; once the script is used up the pipe
// is missing, unless `serveAfterInstall` is set and the installer has run.
class FakeServicePlatform final : public ServicePlatform {
public:
    std::deque<PipeOpenFailure> openFailures;  // failures before the pipe opens
    bool pipeExists = true;
    bool serveAfterInstall = false;
    std::deque<std::string> replyChunks{"{\"ok\":true}\n"};
    bool failWrite = false;
    bool programExists = true;
    Status startResult = Error("service not installed");
    InstallOutcome installOutcome = InstallOutcome::Failed;
    // Stands still: the fake sleeps do not move it, only a test does.
    std::uint64_t now = 100000;

    // What happened, in order.
    std::vector<std::string> log;
    std::string written;
    int opens = 0;
    int installs = 0;

    PipeOpen openPipe() override {
        std::lock_guard lock(_mutex);
        ++opens;
        PipeOpen r;
        if (!openFailures.empty()) {
            r.failure = openFailures.front();
            openFailures.pop_front();
            r.error = Error("scripted failure");
            return r;
        }
        // `installs` counts attempts, not successes. With pipeExists false and serveAfterInstall
        // true, the first open gives NotFound, and after one runInstallerElevated() the next open
        // succeeds, even if installOutcome is Failed.
        if (pipeExists || (serveAfterInstall && installs > 0)) {
            r.pipe = std::make_unique<FakePipe>(&written, replyChunks, failWrite);
            return r;
        }
        r.failure = PipeOpenFailure::NotFound;
        r.error = Error("no pipe", 2);
        return r;
    }
    void waitForFreeInstance(std::chrono::milliseconds limit) override {
        record("wait " + std::to_string(limit.count()));
    }
    void sleep(std::chrono::milliseconds d) override { record("sleep " + std::to_string(d.count())); }
    std::uint64_t tickMs() override { return now; }
    bool serviceProgramExists() override { return programExists; }
    Status startService() override {
        record("start");
        return startResult;
    }
    InstallAttempt runInstallerElevated(std::chrono::milliseconds limit) override {
        // Locks here instead of calling record(), because the counter must change under the same
        // lock and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(_mutex);
        log.push_back("install " + std::to_string(limit.count()));
        ++installs;
        return {installOutcome, installOutcome == InstallOutcome::Installed
                                    ? std::nullopt
                                    : std::optional<Error>(Error("scripted"))};
    }

    int count(const std::string& entry) {
        std::lock_guard lock(_mutex);
        int n = 0;
        // Matches whole entries, so the duration counts: "sleep 1" does not match "sleep 10".
        for (const auto& e : log) n += e == entry;
        return n;
    }

private:
    void record(std::string s) {
        std::lock_guard lock(_mutex);
        log.push_back(std::move(s));
    }
    std::mutex _mutex;
};

}  // namespace halvex::host::test
