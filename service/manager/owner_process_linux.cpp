#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "service/manager/owner_process.h"

namespace halvex::svc {
namespace {

// A process descriptor becomes readable when the process ends, and keeps naming that
// process even after its id is reused.
class PidfdProcess final : public OwnerProcess {
public:
    explicit PidfdProcess(int fd) : _fd(fd) {}
    ~PidfdProcess() override { ::close(_fd); }

    bool hasExited() override {
        pollfd p{_fd, POLLIN, 0};
        int n = ::poll(&p, 1, 0);
        return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    }

private:
    int _fd;
};

// Start time (field 22 of /proc/<pid>/stat) and state, or an empty start time when the
// process does not exist.
struct ProcStat {
    std::string startTime;
    char state = '?';
};

ProcStat readProcStat(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    // The command name (field 2) is in parentheses and may hold blanks: read after the last ')'.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    ProcStat stat;
    rest >> stat.state;
    std::string field;
    for (int i = 4; i <= 22 && rest >> field; ++i)
        if (i == 22) stat.startTime = field;
    return stat;
}

// For kernels without process descriptors: the process is the same while its start time
// is, and gone once it is missing or a zombie.
class ProcProcess final : public OwnerProcess {
public:
    ProcProcess(std::uint32_t pid, std::string startTime) : _pid(pid), _startTime(std::move(startTime)) {}
    bool hasExited() override {
        ProcStat now = readProcStat(_pid);
        return now.startTime.empty() || now.startTime != _startTime || now.state == 'Z' || now.state == 'X';
    }

private:
    std::uint32_t _pid;
    std::string _startTime;
};

}  // namespace

std::unique_ptr<OwnerProcess> openOwnerProcess(std::uint32_t pid) {
    if (pid == 0) return nullptr;
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return std::make_unique<PidfdProcess>(static_cast<int>(fd));
    }
    if (errno == ESRCH) return nullptr;
    ProcStat stat = readProcStat(pid);
    if (stat.startTime.empty() || stat.state == 'Z') return nullptr;
    return std::make_unique<ProcProcess>(pid, stat.startTime);
}

}  // namespace halvex::svc
