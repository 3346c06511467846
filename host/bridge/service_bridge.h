#pragma once
// One request to the VPN service and its reply, with the pipe retries, the service start
// and the elevated installer that a missing service calls for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/bridge/service_platform.h"

namespace halvex::host {

enum class ServiceFailureCode {
    Unreachable,  // "vpn_service"
    Declined,     // "vpn_service_declined"
    Blocked,      // "vpn_service_blocked"
};

std::string_view ChannelCode(ServiceFailureCode code);

struct ServiceFailure {
    ServiceFailureCode code = ServiceFailureCode::Unreachable;
    Error error{"the VPN service could not be reached"};
};

// The reply line (without its line feed), or why there is none.
using ExchangeResult = std::variant<std::string, ServiceFailure>;

// Durations of the retry policy; tests shrink them.
struct BridgeTimings {
    std::chrono::milliseconds notFoundDelay{300};
    std::chrono::milliseconds busyWait{200};
    std::chrono::milliseconds installerWait{60000};
    std::chrono::milliseconds installThrottle{20000};
};

// Remembers the last elevated install attempt so that two callers within the throttle
// window produce one prompt. Lock-free; shared by every worker of the process.
class InstallThrottle {
public:
    // True when an attempt may start now, and records it; false within `window` of the
    // last recorded attempt. Exactly one of several racing callers gets true.
    bool tryBegin(std::uint64_t nowMs, std::chrono::milliseconds window);

private:
    std::atomic<std::uint64_t> _lastAttemptMs{0};  // 0 = none yet
};

class ServiceBridge {
public:
    ServiceBridge(std::shared_ptr<ServicePlatform> platform, BridgeTimings timings = {},
                  std::shared_ptr<InstallThrottle> throttle = {});

    // Sends `requestLine` (a line feed is appended) and reads one reply line. With
    // `mayInstall`, a missing service is started, or installed elevated.
    ExchangeResult exchange(std::string_view requestLine, bool mayInstall);

    // Opens the pipe: a busy pipe is waited for, a missing one retried `retries` times.
    PipeOpen openServicePipe(int retries);
    // Starts the service, or installs it, and opens its pipe.
    std::variant<std::unique_ptr<PipeConnection>, ServiceFailure> ensureServiceAndConnect();
    // Runs the elevated installer unless one ran within the throttle window.
    std::optional<ServiceFailure> installServiceElevated();

private:
    std::shared_ptr<ServicePlatform> _platform;
    BridgeTimings _timings;
    std::shared_ptr<InstallThrottle> _throttle;
};

// The process-wide throttle the host's channels share.
std::shared_ptr<InstallThrottle> ProcessInstallThrottle();

}  // namespace halvex::host
