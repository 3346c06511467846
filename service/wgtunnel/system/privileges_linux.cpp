// Dropping capabilities: the tunnel keeps CAP_NET_ADMIN (routes, addresses, links, DNS through
// netlink and the resolver daemons) and loses every other one, in the bounding set too, so
// no program it starts later can get them back. Root's ownership of /etc/resolv.conf and the
// data folder is enough to put the resolver configuration back without CAP_DAC_OVERRIDE.
//
// Capabilities and the bounding set belong to each thread, not to the process, and by the
// time of the drop the process has several (the interface watcher, the helper that forks
// the programs the tunnel starts, the endpoint lookups, ...). So the calling thread drops
// its own, then every other thread is made to drop its own: a signal whose handler does
// the same few system calls, sent to each thread that /proc/self/task shows with more than
// the kept set, over again until every thread — also one started meanwhile by a thread
// that had not dropped yet — holds the kept set alone. The handler stays installed (a
// signal still queued must never meet the default action, which ends the process); running
// it again changes nothing.

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "sys/file_text.h"
#include "service/wgtunnel/system/linux_seams.h"

namespace halvex::tunnel {
namespace {

constexpr unsigned kKept = CAP_NET_ADMIN;
constexpr std::uint64_t kKeptMask = std::uint64_t{1} << kKept;
// Past the highest capability any kernel knows today; dropping one the kernel does not
// know fails with EINVAL, which is skipped.
constexpr int kHighestCapability = 63;
constexpr auto kAllThreadsLimit = std::chrono::seconds(5);
constexpr auto kSignalAgainAfter = std::chrono::milliseconds(100);

int dropSignal() { return SIGRTMIN + 4; }

// What one thread does, from the dropping thread or from the signal handler: only system
// calls, so it is safe in a handler. Returns 0 or an errno value.
int dropOnThisThread() {
    for (int cap = 0; cap <= kHighestCapability; ++cap) {
        if (cap == int(kKept)) continue;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM) return errno;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[kKept / 32].effective = data[kKept / 32].permitted = 1u << (kKept % 32);
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return 0;
}

struct ThreadCapabilities {
    std::uint64_t inheritable = 0, permitted = 0, effective = 0, bounding = 0, ambient = 0;
};

void onDropSignal(int) {
    const int saved = errno;
    dropOnThisThread();
    errno = saved;
}

// A thread's capability sets as /proc shows them; none when the thread is gone.
std::optional<ThreadCapabilities> readThreadCapabilities(const std::filesystem::path& status) {
    Result<std::string> text = sys::readTextFile(status);
    if (!text) return std::nullopt;
    ThreadCapabilities caps;
    std::istringstream lines(*text);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        std::uint64_t* field = nullptr;
        if (line.rfind("CapInh:", 0) == 0) field = &caps.inheritable;
        if (line.rfind("CapPrm:", 0) == 0) field = &caps.permitted;
        if (line.rfind("CapEff:", 0) == 0) field = &caps.effective;
        if (line.rfind("CapBnd:", 0) == 0) field = &caps.bounding;
        if (line.rfind("CapAmb:", 0) == 0) field = &caps.ambient;
        if (!field) continue;
        *field = std::strtoull(line.c_str() + 7, nullptr, 16);
        ++seen;
    }
    if (seen < 4) return std::nullopt;  // CapAmb is missing on old kernels
    return caps;
}

bool onlyTheKeptSet(const ThreadCapabilities& caps) {
    return caps.inheritable == 0 && caps.permitted == kKeptMask && caps.effective == kKeptMask &&
           caps.bounding == kKeptMask && caps.ambient == 0;
}

class CapabilityDropper : public PrivilegeDropper {
public:
    Status dropPrivileges() override {
        std::lock_guard lock(_mutex);
        if (int err = dropOnThisThread()) return Error(std::string("unable to drop capabilities: ") + std::strerror(err));

        struct sigaction action {};
        action.sa_handler = onDropSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(dropSignal(), &action, nullptr) != 0)
            return Error(std::string("unable to drop the capabilities of every thread: ") + std::strerror(errno));

        const pid_t pid = ::getpid();
        const auto deadline = std::chrono::steady_clock::now() + kAllThreadsLimit;
        std::map<pid_t, std::chrono::steady_clock::time_point> signalled;
        for (;;) {
            std::optional<pid_t> stillPrivileged;
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
                const pid_t tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
                std::optional<ThreadCapabilities> caps = readThreadCapabilities(entry.path() / "status");
                if (!caps || onlyTheKeptSet(*caps)) continue;  // gone, or done
                stillPrivileged = tid;
                const auto now = std::chrono::steady_clock::now();
                auto last = signalled.find(tid);
                if (last != signalled.end() && now - last->second < kSignalAgainAfter) continue;
                if (::syscall(SYS_tgkill, pid, tid, dropSignal()) == 0 || errno == ESRCH) signalled[tid] = now;
            }
            if (ec) return Error("unable to list the threads of the tunnel service: " + ec.message());
            if (!stillPrivileged) return {};
            if (std::chrono::steady_clock::now() > deadline)
                return Error("unable to drop the capabilities of thread " + std::to_string(*stillPrivileged));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::mutex _mutex;
};

}  // namespace

std::shared_ptr<PrivilegeDropper> makeCapabilityDropper() { return std::make_shared<CapabilityDropper>(); }

}  // namespace halvex::tunnel
