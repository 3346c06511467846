/*
 * Runs the service body on the calling thread while a second thread turns SIGTERM and SIGINT into
 * Stop controls. The signal handler writes a byte to a pipe, and the waiting thread reads it and
 * calls the body's handler, or remembers the stop until a handler is set. When the body returns,
 * its exit codes are reported, a quit byte ends the waiting thread, and the earlier signal actions
 * are restored. The pipe's descriptor is process-wide, so only one run can be active at a time.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "sys/supervised_service.h"
#include "service/wgtunnel/system/linux_parts.h"

namespace halvex::tunnel {
namespace {

constexpr char kStopByte = 1;
constexpr char kQuitByte = 0;

// The write end of the host's wake-up pipe, for the signal handler.
int g_wakeFd = -1;

// Whichever thread the signal lands on (threads made before the host ran included), it
// only writes one byte; the host's own thread turns that into the Stop control.
void onStopSignal(int) {
    // write() may change errno, which the interrupted code could be about to read.
    int saved = errno;
    char byte = kStopByte;
    [[maybe_unused]] ssize_t n = ::write(g_wakeFd, &byte, 1);
    errno = saved;
}

class LinuxServiceHost final : public ServiceHost, public ServiceSession {
public:
    Status run(const std::string&, ServiceBody body) override {
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) return Error("unable to create the stop pipe");
        // Set before the handlers are installed, so the first signal already finds a valid
        // descriptor.
        g_wakeFd = wake[1];
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        struct sigaction oldTerm {}, oldInt {};
        sigaction(SIGTERM, &action, &oldTerm);
        sigaction(SIGINT, &action, &oldInt);
        std::thread waiter([this, fd = wake[0]] { forwardStops(fd); });

        ServiceExit exit = body(*this);
        sys::supervised::reportExit(exit.win32ExitCode, exit.serviceSpecificExitCode);

        // The pipe keeps its order, so a stop byte written earlier is still forwarded before this
        // one ends the thread.
        char quit = kQuitByte;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &quit, 1);
        waiter.join();
        // Restored before the descriptor is cleared and closed, so later signals go to the earlier
        // actions.
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
        g_wakeFd = -1;
        ::close(wake[0]);
        ::close(wake[1]);
        return {};
    }

    // Other states send nothing here; the end is reported by run() through reportExit.
    void reportStatus(sys::ServiceState state, bool) override {
        if (state == sys::ServiceState::Running) sys::supervised::reportRunning();
        if (state == sys::ServiceState::StopPending) sys::supervised::reportStopping();
    }

    void setControlHandler(std::function<void(std::uint32_t)> handler) override {
        bool pending = false;
        {
            std::lock_guard lock(_mutex);
            _handler = handler;
            std::swap(pending, _stopPending);
        }
        if (pending && handler) handler(ServiceControlCode::Stop);
    }

    // The supervisor starts tunnels only on request.
    bool startedAtBoot() override { return false; }
    std::optional<ServiceDatabaseLock> databaseLock() override { return std::nullopt; }

private:
    void forwardStops(int fd) {
        for (;;) {
            char byte = kQuitByte;
            ssize_t n = ::read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kQuitByte) return;
            std::function<void(std::uint32_t)> handler;
            {
                std::lock_guard lock(_mutex);
                handler = _handler;
                // Decided under the same lock as the swap in setControlHandler(), so a stop is
                // either handed to the handler or left pending, not lost between the two.
                if (!handler) _stopPending = true;
            }
            if (handler) handler(ServiceControlCode::Stop);
        }
    }

    std::mutex _mutex;
    std::function<void(std::uint32_t)> _handler;
    bool _stopPending = false;
};

}  // namespace

std::unique_ptr<ServiceHost> makeLinuxServiceHost() { return std::make_unique<LinuxServiceHost>(); }

}  // namespace halvex::tunnel
