/*
 * Waits for, stops and deletes services through the service manager interface. Stopping sends the
 * control if it is needed, then relies on the polling wait, which takes its time and its sleep
 * from the given clock. Stopping and deleting can both be repeated: a service that is already gone
 * counts as success.
 */
#include "service/scm.h"

#include <thread>

namespace halvex::svc {

using sys::ServiceState;

std::string tunnelServiceName() { return std::string("WireGuardTunnel$") + kTunnelName; }

// A replaced `sleep` should go with a `now` that moves forward, or a wait may never reach its
// deadline.
void WaitClock::pause() const {
    if (sleep)
        sleep(pollInterval);
    else
        std::this_thread::sleep_for(pollInterval);
}

// No error does not mean `wanted` was reached: the wait also ends at Stopped, so callers must look
// at the returned state.
WaitResult waitFor(sys::Service& service, ServiceState wanted, std::chrono::milliseconds timeout,
                   const WaitClock& clock) {
    const auto deadline = clock.now() + timeout;
    while (true) {
        auto status = service.queryStatus();
        if (!status) return {{}, status.error()};
        if (status->state == wanted || status->state == ServiceState::Stopped) return {*status, {}};
        // Checked after the state, so even a zero time-out queries once and a late success still
        // counts. With 250 ms and instant queries, polls fall at 0, 100, 200 and 300 ms, and the
        // last one times out.
        if (clock.now() > deadline)
            return {*status,
                    Error("timed out (state " + std::to_string(static_cast<std::uint32_t>(status->state)) + ")")};
        clock.pause();
    }
}

Status stopService(sys::ServiceManager& scm, const std::string& name, std::chrono::milliseconds timeout,
                   const WaitClock& clock) {
    auto service = scm.open(name);
    if (!service) {
        if (service.error().has(sys::ServiceError::DoesNotExist)) return {};
        return service.error();
    }
    auto status = (*service)->queryStatus();
    if (!status) return status.error();
    if (status->state == ServiceState::Stopped) return {};
    // A service already stopping is not told again, only waited for.
    if (status->state != ServiceState::StopPending) {
        auto sent = (*service)->control(sys::ServiceControl::Stop);
        // The state may have changed since the query, so these two refusals lead to the wait
        // instead of a failure.
        if (!sent && !sent.error().has(sys::ServiceError::NotActive) &&
            !sent.error().has(sys::ServiceError::CannotAcceptCtrl))
            return sent.error();
    }
    auto waited = waitFor(**service, ServiceState::Stopped, timeout, clock);
    if (waited.error) return waited.error;
    if (waited.status.state != ServiceState::Stopped) return Error("the service did not stop");
    return {};
}

// Neither stops the service nor waits for it to disappear.
Status deleteService(sys::ServiceManager& scm, const std::string& name) {
    auto service = scm.open(name);
    if (!service) {
        if (service.error().has(sys::ServiceError::DoesNotExist)) return {};
        return service.error();
    }
    if (auto err = (*service)->remove(); err && !err->has(sys::ServiceError::MarkedForDelete)) return err;
    return {};
}

}  // namespace halvex::svc
