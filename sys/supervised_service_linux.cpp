#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "sys/supervised_service.h"

namespace halvex::sys::supervised {
namespace {

// The status descriptor, or -1. Marked close-on-exec the first time it is looked up. A
// supervised service ignores SIGPIPE: when the supervisor dies first, a report must fail
// quietly instead of killing the service in the middle of its own clean-up.
int statusFd() {
    static int fd = [] {
        const char* value = std::getenv("HALVEX_STATUS_FD");
        if (!value || !*value) return -1;
        char* end = nullptr;
        long n = std::strtol(value, &end, 10);
        if (*end || n < 0 || n > 1024 || ::fcntl(static_cast<int>(n), F_GETFD) < 0) return -1;
        ::fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC);
        ::signal(SIGPIPE, SIG_IGN);
        return static_cast<int>(n);
    }();
    return fd;
}

void writeLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    int fd = statusFd();
    if (fd < 0) return;
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;  // the supervisor is gone: nothing to report to
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool isSupervised() { return statusFd() >= 0; }

void reportRunning() { writeLine("running"); }

void reportStopping() { writeLine("stopping"); }

void reportExit(std::uint32_t win32ExitCode, std::uint32_t serviceSpecificExitCode) {
    writeLine("exit " + std::to_string(win32ExitCode) + " " + std::to_string(serviceSpecificExitCode));
}

}  // namespace halvex::sys::supervised
