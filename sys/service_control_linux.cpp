// The Linux service supervisor: services are child processes of this process.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sys/command_line.h"
#include "sys/service_control.h"

// Keeps a table of named services in memory and runs each started one as a child whose status
// lines come back over a pipe. A handle's start goes through spawnChild to one long-lived forking
// thread; a detached monitor thread then follows the child until it is reaped and its final codes
// are stored. Handles, the table and the monitor share one Entry per service, guarded by its own
// mutex. Where both locks are needed, the table's is taken before the entry's, so code holding an
// entry's mutex must not call into the Registry.
extern char** environ;

namespace halvex::sys {
namespace {

// forkExec puts the pipe on this number and childEnvironment announces it. It must stay below the
// floor of 10 used by highDescriptor.
constexpr int kChildStatusFd = 3;

Error serviceError(const std::string& text, std::uint32_t code) { return Error(text, code); }

Error errnoError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

struct Entry {
    std::mutex mutex;
    std::string name;
    ServiceConfig config;
    RecoveryActions recovery;
    std::string sddl;
    bool markedForDelete = false;
    ServiceStatus status;
    // The codes of this run's latest well-formed "exit" line. While empty, monitor falls back on
    // the child's wait status.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> reportedExit;
};

class Registry {
public:
    static Registry& instance() {
        static Registry* registry = new Registry;  // never destroyed: monitors may outlive main
        return *registry;
    }

    std::shared_ptr<Entry> find(const std::string& name) {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(name);
        return it == _entries.end() ? nullptr : it->second;
    }

    // A taken name fails either way. A service removed while its child still runs keeps its name,
    // and gives 1072 here, until monitor has recorded the stop.
    Result<std::shared_ptr<Entry>> add(const std::string& name, const ServiceConfig& config) {
        std::lock_guard lock(_mutex);
        if (auto it = _entries.find(name); it != _entries.end()) {
            std::lock_guard entryLock(it->second->mutex);
            if (it->second->markedForDelete)
                return serviceError("The specified service has been marked for deletion.", ServiceError::MarkedForDelete);
            return serviceError("The specified service already exists.", ServiceError::Exists);
        }
        auto entry = std::make_shared<Entry>();
        entry->name = name;
        entry->config = config;
        _entries[name] = entry;
        return entry;
    }

    // Forgets a service marked for deletion once it has stopped.
    void removeIfDeleted(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(_mutex);
        std::lock_guard entryLock(entry->mutex);
        if (entry->markedForDelete && entry->status.state == ServiceState::Stopped) {
            auto it = _entries.find(entry->name);
            // The pointer comparison matters because remove() and monitor can both get here for
            // one entry: after the first has erased it, a new service may already hold the name
            // and must stay.
            if (it != _entries.end() && it->second == entry) _entries.erase(it);
        }
    }

private:
    std::mutex _mutex;
    std::map<std::string, std::shared_ptr<Entry>> _entries;
};

// Applies one status line from the child.
void applyReport(Entry& entry, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "running") {
        // Counts only while starting: a "running" line read after control() has set StopPending
        // must not make the service look running again.
        if (entry.status.state == ServiceState::StartPending) {
            entry.status.state = ServiceState::Running;
            entry.status.controlsAccepted = ServiceAccepts::Stop | ServiceAccepts::Shutdown;
        }
    } else if (word == "stopping") {
        entry.status.state = ServiceState::StopPending;
    } else if (word == "exit") {
        std::uint32_t win32 = 0, specific = 0;
        // Both numbers must parse: "exit 1066 5" stores {1066, 5}, while "exit 5" changes nothing.
        if (in >> win32 >> specific) entry.reportedExit = {{win32, specific}};
    }
}

// The codes of a child that ended without an "exit" line. Its exit status is no service
// code (a program that cannot start at all exits 1 or 127 as well), so anything but a
// clean exit is the process ending unexpectedly, as the SCM reports a service process
// that ends without telling it why.
std::pair<std::uint32_t, std::uint32_t> codesFromWaitStatus(int waitStatus) {
    // Exit status 0 gives {0, 0}; exit status 3, or death by SIGTERM after a Stop control, gives
    // {1067, 0}.
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return {0, 0};
    return {ServiceError::ProcessAborted, 0};
}

// Follows one child until it ends: reads its status lines and reaps it.
void monitor(std::shared_ptr<Entry> entry, pid_t pid, int statusFd) {
    std::string pending;
    bool statusOpen = true;
    // Takes what the pipe holds without waiting, which relies on spawnChild having made the
    // descriptor non-blocking; otherwise the loop below could hang here and not reach waitpid.
    // Bytes collect in `pending`, so a line that arrives as "runn" and "ing\n" is applied once
    // whole. Text without a final newline is never applied.
    auto drain = [&] {
        char buffer[512];
        while (statusOpen) {
            ssize_t n = ::read(statusFd, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t eol;
                std::lock_guard lock(entry->mutex);
                while ((eol = pending.find('\n')) != std::string::npos) {
                    applyReport(*entry, pending.substr(0, eol));
                    pending.erase(0, eol + 1);
                }
                continue;
            }
            if (n == 0) statusOpen = false;
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: nothing more now
        }
    };

    int waitStatus = 0;
    while (true) {
        // The wait is capped at 50 ms because the pipe alone does not tell when the child ends: a
        // process started by the child may still hold it open. After end of file poll would return
        // at once every time, so a plain sleep takes its place.
        if (statusOpen) {
            pollfd fd{statusFd, POLLIN, 0};
            ::poll(&fd, 1, 50);
        } else {
            ::usleep(50 * 1000);
        }
        drain();
        pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        // 0 from waitpid means the child still runs. An error other than EINTR also ends the loop,
        // since waiting again would not help.
        if (done == pid || (done < 0 && errno != EINTR)) break;
    }
    // The child may have written its "exit" line after the last drain and before it ended; without
    // this second pass those codes would be lost.
    drain();
    ::close(statusFd);

    {
        std::lock_guard lock(entry->mutex);
        auto codes = entry->reportedExit ? *entry->reportedExit : codesFromWaitStatus(waitStatus);
        // Resetting the whole record also clears processId, which the system may give to another
        // process once the child is reaped.
        entry->status = ServiceStatus{};
        entry->status.state = ServiceState::Stopped;
        entry->status.win32ExitCode = codes.first;
        entry->status.serviceSpecificExitCode = codes.second;
    }
    // Needs the entry's mutex released first, because removeIfDeleted locks it again.
    Registry::instance().removeIfDeleted(entry);
}

// A descriptor number at or above 10, close-on-exec, so it never collides with 0-3.
int highDescriptor(int fd) {
    // Takes over `fd`, which is closed even when the copy fails. The floor matters for dup2 in
    // forkExec: if the pipe were already descriptor 3, dup2 would do nothing, close-on-exec would
    // stay set and the service would lose its pipe at exec.
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Starts children. They are forked from one thread that lives as long as this process,
// because the "parent died" signal each child asks for follows the thread that forked it:
// so a service child gets SIGTERM when the supervising process ends, however it ends,
// and never because some short-lived thread that asked for the start has finished.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;  // never destroyed, like its thread
        return *spawner;
    }

    // Runs argv[0] with the status pipe's write end as descriptor 3. Returns 0 and the
    // process id, or an errno value.
    int spawn(char* const* argv, char* const* envp, int statusFd, pid_t& pid) {
        // The job lives on this stack frame, so this must not return before loop() has set `done`,
        // after which loop() no longer touches it.
        Job job{argv, envp, statusFd};
        std::unique_lock lock(_mutex);
        // There is one job slot, so callers queue here. They share the condition variable with
        // loop(), which is why notify_all is used: waking a single waiter could pick the wrong
        // one.
        _changed.wait(lock, [this] { return _job == nullptr; });
        _job = &job;
        _changed.notify_all();
        _changed.wait(lock, [&job] { return job.done; });
        pid = job.pid;
        return job.error;
    }

private:
    struct Job {
        char* const* argv;
        char* const* envp;
        int statusFd;
        pid_t pid = 0;
        int error = 0;
        bool done = false;
    };

    Spawner() { std::thread([this] { loop(); }).detach(); }

    void loop() {
        std::unique_lock lock(_mutex);
        while (true) {
            _changed.wait(lock, [this] { return _job != nullptr && !_job->done; });
            // Runs with _mutex held, so children are started strictly one after another.
            forkExec(*_job);
            _job->done = true;
            _job = nullptr;
            _changed.notify_all();
        }
    }

    // Between fork and exec the child uses only async-signal-safe calls.
    static void forkExec(Job& job) {
        // Tells a failed exec from a good one: a successful exec closes the write end and the
        // parent reads end of file, while a failure sends the child's errno as one int.
        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
            job.error = errno;
            return;
        }
        // Read before the fork so the child can compare: if the supervisor ended before prctl took
        // effect, the death signal would never come.
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);  // the supervisor is already gone
            int error = 0;
            // The end that reports a failed exec stays open (close-on-exec) above the
            // status descriptor, out of the way of the dup2 below.
            int report = errorPipe[1];
            if (report <= kChildStatusFd) report = ::fcntl(report, F_DUPFD_CLOEXEC, kChildStatusFd + 1);
            if (report < 0) ::_exit(127);
            if (::dup2(job.statusFd, kChildStatusFd) < 0) error = errno;
            // The service gets descriptors 0-3 and nothing else of the supervisor.
            if (!error && report > kChildStatusFd + 1 &&
                ::syscall(SYS_close_range, kChildStatusFd + 1, report - 1, 0) != 0)
                error = errno;
            // With `report` at 12 the two calls close 4 to 11 and everything from 13 up. With
            // `report` at 4 the first range would run from 4 to 3, which close_range rejects, so
            // that call is skipped.
            if (!error && ::syscall(SYS_close_range, report + 1, ~0U, 0) != 0) error = errno;
            if (!error) {
                struct sigaction action {};
                action.sa_handler = SIG_DFL;
                // Ignored signals and the blocked mask survive exec, so a supervisor that ignores
                // SIGTERM would otherwise pass that on and Stop would have no effect. The calls
                // for SIGKILL and SIGSTOP fail, which does no harm.
                for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(job.argv[0], job.argv, job.envp);
                error = errno;
            }
            [[maybe_unused]] ssize_t n = ::write(report, &error, sizeof error);
            ::_exit(127);
        }
        ::close(errorPipe[1]);
        if (pid < 0) {
            job.error = errno;
            ::close(errorPipe[0]);
            return;
        }
        int childError = 0;
        ssize_t n;
        while ((n = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
        }
        ::close(errorPipe[0]);
        if (n == sizeof childError) {  // exec failed: nothing runs
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            // Must not be 0, which spawn's caller takes as success.
            job.error = childError ? childError : ENOEXEC;
            return;
        }
        job.pid = pid;
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    Job* _job = nullptr;
};

// An inherited variable of this name is dropped first, so the child sees one definition only.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HALVEX_STATUS_FD=", 17) != 0) env.emplace_back(*e);
    env.push_back("HALVEX_STATUS_FD=" + std::to_string(kChildStatusFd));
    return env;
}

// Called by start() with the entry's mutex held and the service stopped. A second start() waits
// for that lock and then finds StartPending. On failure the status stays as it was.
Status spawnChild(const std::shared_ptr<Entry>& entry) {
    std::vector<std::string> argv = splitCommandLine(entry->config.commandLine);
    if (argv.empty() || argv[0].empty()) return Error("the service has no command line");

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("status pipe", errno);
    int readFd = highDescriptor(fds[0]);
    int writeFd = highDescriptor(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        if (readFd >= 0) ::close(readFd);
        if (writeFd >= 0) ::close(writeFd);
        return errnoError("status pipe", errno);
    }
    ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);

    // These arrays point into the strings of `argv` and `env`, which must stay unchanged until
    // spawn returns.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int err = Spawner::instance().spawn(args.data(), envp.data(), writeFd, pid);
    ::close(writeFd);
    if (err != 0) {
        ::close(readFd);
        return errnoError("start " + argv[0], err);
    }

    // Without this, codes from an earlier run could be reported for the new one.
    entry->reportedExit.reset();
    entry->status = ServiceStatus{};
    entry->status.state = ServiceState::StartPending;
    entry->status.controlsAccepted = ServiceAccepts::Stop;
    entry->status.processId = static_cast<std::uint32_t>(pid);
    std::thread(monitor, entry, pid, readFd).detach();
    return {};
}

class SupervisedService : public Service {
public:
    explicit SupervisedService(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}

    Result<ServiceStatus> queryStatus() override {
        std::lock_guard lock(_entry->mutex);
        return _entry->status;
    }

    Status start() override {
        std::lock_guard lock(_entry->mutex);
        if (_entry->markedForDelete)
            return serviceError("The specified service has been marked for deletion.", ServiceError::MarkedForDelete);
        if (_entry->status.state != ServiceState::Stopped)
            return serviceError("An instance of the service is already running.", ServiceError::AlreadyRunning);
        return spawnChild(_entry);
    }

    Result<ServiceStatus> control(ServiceControl control) override {
        std::lock_guard lock(_entry->mutex);
        if (control == ServiceControl::Interrogate) {
            if (_entry->status.state == ServiceState::Stopped)
                return serviceError("The service has not been started.", ServiceError::NotActive);
            return _entry->status;
        }
        // Stopped has to be ruled out before kill: its processId is 0, and kill with 0 signals the
        // caller's whole process group. A second Stop gives 1061 until monitor records the end,
        // then 1062.
        switch (_entry->status.state) {
        case ServiceState::Stopped:
            return serviceError("The service has not been started.", ServiceError::NotActive);
        case ServiceState::StopPending:
            return serviceError("The service cannot accept control messages at this time.",
                                ServiceError::CannotAcceptCtrl);
        default:
            break;
        }
        if (::kill(static_cast<pid_t>(_entry->status.processId), SIGTERM) != 0)
            return errnoError("stop " + _entry->name, errno);
        _entry->status.state = ServiceState::StopPending;
        _entry->status.controlsAccepted = 0;
        return _entry->status;
    }

    Result<ServiceConfig> queryConfig() override {
        std::lock_guard lock(_entry->mutex);
        return _entry->config;
    }

    Status updateConfig(const ServiceConfig& config) override {
        std::lock_guard lock(_entry->mutex);
        if (_entry->markedForDelete)
            return serviceError("The specified service has been marked for deletion.", ServiceError::MarkedForDelete);
        // A running child is not affected; spawnChild reads the command line at the next start.
        _entry->config = config;
        return {};
    }

    Status setRecoveryActions(const RecoveryActions& actions) override {
        std::lock_guard lock(_entry->mutex);
        _entry->recovery = actions;
        return {};
    }

    Status setSecurity(const std::string& sddl) override {
        std::lock_guard lock(_entry->mutex);
        _entry->sddl = sddl;
        return {};
    }

    Status remove() override {
        {
            std::lock_guard lock(_entry->mutex);
            if (_entry->markedForDelete)
                return serviceError("The specified service has been marked for deletion.", ServiceError::MarkedForDelete);
            _entry->markedForDelete = true;
        }
        // Forgets a stopped service at once; for a running one this does nothing and monitor's
        // later call does it.
        Registry::instance().removeIfDeleted(_entry);
        return {};
    }

private:
    std::shared_ptr<Entry> _entry;
};

class Supervisor : public ServiceManager {
public:
    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        auto entry = Registry::instance().find(name);
        if (!entry) return serviceError("The specified service does not exist as an installed service.",
                                        ServiceError::DoesNotExist);
        return std::unique_ptr<Service>(new SupervisedService(entry));
    }

    Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& config) override {
        auto entry = Registry::instance().add(name, config);
        if (!entry) return entry.error();
        return std::unique_ptr<Service>(new SupervisedService(*entry));
    }
};

}  // namespace

// The access level is ignored. Connections hold no state of their own, so a service created
// through one can be opened through another.
Result<std::unique_ptr<ServiceManager>> connectServiceManager(ServiceAccess) {
    return std::unique_ptr<ServiceManager>(new Supervisor);
}

}  // namespace halvex::sys
