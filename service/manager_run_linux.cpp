// The manager service on Linux: in the foreground or as a systemd unit (Type=notify).

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/manager_run.h"

namespace halvex::svc {
namespace {

// Tells systemd about the service's state when it started us with a notify socket.
void notifySystemd(const char* state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract socket
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

}  // namespace

Status runManagerService(ManagerHooks hooks, Logger& log) {
    // The stop signals are taken by sigwait below; every thread started from here on
    // inherits the blocked mask, so none of them is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ManagerCore core(std::move(hooks), log);
    if (auto err = core.prepare()) return err;
    if (auto err = core.serve()) {
        core.stop();
        return err;
    }
    notifySystemd("READY=1");

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    notifySystemd("STOPPING=1");
    core.stop();
    return {};
}

}  // namespace halvex::svc
