/*
 * Runs a service body on the calling thread while a second thread turns SIGTERM and SIGINT into
 * Stop calls on the body's handler. The host is its own session, so both threads share the handler
 * and the pending flag under one mutex. A stop that comes before a handler is set is kept and
 * delivered when one is registered.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sys/supervised_service.h"
#include "winsvc/wgtunnel/system/linux_parts.h"

namespace halvex::tunnel {
namespace {

class LinuxServiceHost final : public ServiceHost, public ServiceSession {
public:
    Status run(const std::string&, ServiceBody body) override {
        // The stop signals are taken by one thread with sigwait; every thread started from
        // here on inherits the blocked mask.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        sigset_t previous;
        // Blocking comes before the waiter starts, since sigwait needs the signals blocked. A
        // thread that already runs with them unblocked could still take a stop signal, and its
        // default action ends the process.
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        std::thread waiter([this, signals] { waitForSignals(signals); });

        ServiceExit exit = body(*this);
        sys::supervised::reportExit(exit.win32ExitCode, exit.serviceSpecificExitCode);

        // The flag is set before the wake-up signal. The other way round, the waiter could take
        // the signal for a real stop, go back to sigwait and leave the join hanging.
        _done = true;
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return {};
    }

    void reportStatus(sys::ServiceState state, bool) override {
        if (state == sys::ServiceState::Running) sys::supervised::reportRunning();
        if (state == sys::ServiceState::StopPending) sys::supervised::reportStopping();
    }

    void setControlHandler(std::function<void(std::uint32_t)> handler) override {
        bool pending = false;
        {
            // Storing the handler and taking the flag under one lock means a racing stop is seen
            // either here or by the waiter, not by both.
            std::lock_guard lock(_mutex);
            _handler = handler;
            std::swap(pending, _stopPending);
        }
        // Called after the lock is released, so a handler may register another without deadlock.
        // This call runs on the registering thread, later ones on the waiter.
        if (pending && handler) handler(ServiceControlCode::Stop);
    }

    // The supervisor starts tunnels only on request.
    bool startedAtBoot() override { return false; }
    std::optional<ServiceDatabaseLock> databaseLock() override { return std::nullopt; }

private:
    void waitForSignals(sigset_t signals) {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (_done) return;
            std::function<void(std::uint32_t)> handler;
            {
                std::lock_guard lock(_mutex);
                handler = _handler;
                // Several stops before registration collapse into one call.
                if (!handler) _stopPending = true;
            }
            if (handler) handler(ServiceControlCode::Stop);
        }
    }

    std::mutex _mutex;
    std::function<void(std::uint32_t)> _handler;
    bool _stopPending = false;
    std::atomic<bool> _done{false};
};

}  // namespace

std::unique_ptr<ServiceHost> makeLinuxServiceHost() { return std::make_unique<LinuxServiceHost>(); }

}  // namespace halvex::tunnel
