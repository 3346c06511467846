/*
 * Exchanges one request line for one reply line, first trying the pipe as it stands. If that fails
 * and installing is allowed, the service is started, and if that brings no pipe, the elevated
 * installer runs and the pipe is tried once more. A failure after that ends the exchange as a
 * ServiceFailure. Unless given their own throttle, bridges share one, which spaces out install
 * prompts across the process.
 */
#include "host/bridge/service_bridge.h"

#include "channel/channel_contract.h"

namespace halvex::host {

namespace {
// With the default 300 ms delay, 10 retries give a missing pipe about 3 seconds, and the 30 after
// a start about 9.
constexpr int kOpenRetries = 10;  // before a start or install is considered
constexpr int kOpenRetriesAfterStart = 30;
constexpr int kExtraAttempts = 50;  // room for busy waits beyond the missing-pipe retries
constexpr std::size_t kReadChunk = 4096;

ServiceFailure unreachable(Error error) { return {ServiceFailureCode::Unreachable, std::move(error)}; }
}  // namespace

std::string_view ChannelCode(ServiceFailureCode code) {
    switch (code) {
        case ServiceFailureCode::Declined:
            return channel::wireguard::code::kServiceDeclined;
        case ServiceFailureCode::Blocked:
            return channel::wireguard::code::kServiceBlocked;
        case ServiceFailureCode::Unreachable:
            break;
    }
    return channel::wireguard::code::kServiceUnreachable;
}

// With a window of 20000 and a last attempt at 5000, a call at 24999 is refused and one at 25000
// is recorded and let through.
bool InstallThrottle::tryBegin(std::uint64_t nowMs, std::chrono::milliseconds window) {
    if (nowMs == 0) nowMs = 1;  // 0 marks "never"
    std::uint64_t last = _lastAttemptMs.load();
    for (;;) {
        // A tick older than the recorded one was read by a caller that lost the race.
        if (last != 0 && (nowMs < last || nowMs - last < static_cast<std::uint64_t>(window.count())))
            return false;
        // A failed exchange loads the current value into `last`, so the loser of a race is tested
        // again against the winner's time; a spurious failure just repeats the test.
        if (_lastAttemptMs.compare_exchange_weak(last, nowMs)) return true;
    }
}

std::shared_ptr<InstallThrottle> ProcessInstallThrottle() {
    static const auto throttle = std::make_shared<InstallThrottle>();
    return throttle;
}

ServiceBridge::ServiceBridge(std::shared_ptr<ServicePlatform> platform, BridgeTimings timings,
                             std::shared_ptr<InstallThrottle> throttle)
    : _platform(std::move(platform)),
      _timings(timings),
      _throttle(throttle ? std::move(throttle) : ProcessInstallThrottle()) {}

PipeOpen ServiceBridge::openServicePipe(int retries) {
    PipeOpen last;
    last.error = Error("the service pipe could not be opened");
    // Busy and missing rounds share one counter: with 10 retries there are at most 60 openings,
    // and a missing pipe is retried only while the counter is below 10, even if busy rounds used
    // it up.
    for (int attempt = 0; attempt < retries + kExtraAttempts; ++attempt) {
        last = _platform->openPipe();
        if (last.pipe) return last;
        if (last.failure == PipeOpenFailure::Busy) {
            _platform->waitForFreeInstance(_timings.busyWait);
            continue;
        }
        if (last.failure == PipeOpenFailure::NotFound && attempt < retries) {
            _platform->sleep(_timings.notFoundDelay);
            continue;
        }
        break;
    }
    last.pipe.reset();
    return last;
}

std::optional<ServiceFailure> ServiceBridge::installServiceElevated() {
    // The attempt is recorded before the prompt appears, so a declined or failed install also
    // holds off the next one.
    if (!_throttle->tryBegin(_platform->tickMs(), _timings.installThrottle))
        return unreachable(Error("the service installer ran moments ago; not asking again yet"));
    InstallAttempt attempt = _platform->runInstallerElevated(_timings.installerWait);
    switch (attempt.outcome) {
        case InstallOutcome::Installed:
            return std::nullopt;
        case InstallOutcome::Declined:
            return ServiceFailure{ServiceFailureCode::Declined,
                                  Error("the user declined to install the VPN service")};
        case InstallOutcome::Failed:
            break;
    }
    Error cause = attempt.error.value_or(Error("unknown failure"));
    return unreachable(Error::prefixed("installing the VPN service failed", std::move(cause)));
}

std::variant<std::unique_ptr<PipeConnection>, ServiceFailure> ServiceBridge::ensureServiceAndConnect() {
    if (!_platform->serviceProgramExists())
        return ServiceFailure{ServiceFailureCode::Blocked, Error("the VPN service program is missing")};

    // An empty Status means success. A failed start goes straight to the installer; a start whose
    // pipe never opens gets there after the retries.
    if (!_platform->startService()) {
        PipeOpen opened = openServicePipe(kOpenRetriesAfterStart);
        if (opened.pipe) return std::move(opened.pipe);
    }
    if (auto failure = installServiceElevated()) return *failure;

    PipeOpen opened = openServicePipe(kOpenRetriesAfterStart);
    if (opened.pipe) return std::move(opened.pipe);
    // Looked up again because the program may be gone by now, which is reported as Blocked rather
    // than Unreachable.
    if (!_platform->serviceProgramExists())
        return ServiceFailure{ServiceFailureCode::Blocked, Error("the VPN service program is missing")};
    return unreachable(Error::prefixed("the VPN service did not open its pipe after installing",
                                       opened.error.value_or(Error("no pipe"))));
}

ExchangeResult ServiceBridge::exchange(std::string_view requestLine, bool mayInstall) {
    std::unique_ptr<PipeConnection> pipe;
    PipeOpen opened = openServicePipe(kOpenRetries);
    if (opened.pipe) {
        pipe = std::move(opened.pipe);
    } else if (mayInstall) {
        auto ensured = ensureServiceAndConnect();
        if (auto* failure = std::get_if<ServiceFailure>(&ensured)) return std::move(*failure);
        pipe = std::move(std::get<std::unique_ptr<PipeConnection>>(ensured));
    } else {
        return unreachable(Error::prefixed("the VPN service pipe could not be opened",
                                           opened.error.value_or(Error("no pipe"))));
    }

    std::string request(requestLine);
    request += '\n';
    // The service answers a caller it refuses before reading the request and may close
    // its end before our write: the answer is still waiting, so a failed write only
    // counts when nothing was answered.
    Status writeError = pipe->write(request);

    std::string data;
    while (data.find('\n') == std::string::npos) {
        // The reply may come in several chunks; a read error or a closed end stops the loop with
        // whatever has arrived.
        Result<std::string> chunk = pipe->read(kReadChunk);
        if (!chunk || chunk->empty()) break;
        data += *chunk;
    }
    pipe.reset();

    if (writeError && data.find('\n') == std::string::npos)
        return unreachable(Error::prefixed("sending the request failed", *writeError));
    // Anything after the first line feed is dropped; with none, find gives npos and substr keeps
    // all that was read.
    data = data.substr(0, data.find('\n'));
    if (data.empty()) return unreachable(Error("the VPN service closed the connection without a reply"));
    return data;
}

}  // namespace halvex::host
