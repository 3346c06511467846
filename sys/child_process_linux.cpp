/*
 * Starts programs, exchanges text with them through pipes, and waits for, stops or describes them.
 * A start prepares its strings and pipes first, forks on one long-lived thread, and learns the
 * outcome from a close-on-exec pipe: end of file means exec worked, an errno value means it did
 * not. Bytes read beyond a line stay in _pending for the next read. waitFor collects the wait
 * status once and keeps it, and stop, the destructor and runAndCollect build on that. The detached
 * start uses a double fork of its own and keeps no object.
 */
#include "sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "sys/posix_error_linux.h"

extern char** environ;

namespace halvex::sys {
namespace {

// Runs jobs on one thread that lives as long as the process (see the header: the "parent
// died" signal follows the thread that forked).
class ForkThread {
public:
    static ForkThread& instance() {
        static ForkThread* thread = new ForkThread;  // never destroyed, like its thread
        return *thread;
    }

    // Blocks until the job has run, so a job may capture the caller's locals by reference.
    // Concurrent callers take turns on _idle.
    void run(const std::function<void()>& job) {
        std::unique_lock lock(_mutex);
        _idle.wait(lock, [this] { return _job == nullptr; });
        // Each caller has its own flag, because another caller may post the next job before this
        // one wakes.
        bool done = false;
        _job = &job;
        _done = &done;
        _changed.notify_all();
        _changed.wait(lock, [&done] { return done; });
        _idle.notify_one();
    }

private:
    ForkThread() { std::thread([this] { loop(); }).detach(); }

    // Holds _mutex while a job runs, so a job must not call run() itself.
    void loop() {
        std::unique_lock lock(_mutex);
        while (true) {
            _changed.wait(lock, [this] { return _job != nullptr; });
            (*_job)();
            *_done = true;
            _job = nullptr;
            _done = nullptr;
            _changed.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _changed, _idle;
    const std::function<void()>* _job = nullptr;
    bool* _done = nullptr;
};

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return findOnPath(name);
}

// This process's environment with extra laid over it. Inherited entries of the same name are
// dropped, so no name appears with both values. Entries in extra need the form NAME=value.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto overridden = [&extra](const char* entry) {
        for (const std::string& e : extra) {
            std::size_t eq = e.find('=');
            // The comparison includes the '=': for HOME=/x it covers the five characters HOME=, so
            // an inherited HOMEDIR=/y stays.
            if (std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into texts, which must outlive the array and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Descriptor 3 in the child: the pipe that reports a failure before exec.
constexpr int kErrorFd = 3;

// Prepared before the fork, because building strings in the child could allocate while another
// thread's lock on the allocator was copied along. The pointers are borrowed from start(), whose
// locals outlast the fork.
struct Spawn {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* privateRunDir;  // null: none
    int stdinFd, stdoutFd, stderrFd;  // -1: this process's
    int errorFd;
    pid_t parent;
    bool endsWithParent;
};

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void childMain(const Spawn& s) {
    int reportFd = s.errorFd;
    // Captures reportFd by reference, so failures after the move to kErrorFd are written there.
    auto fail = [&reportFd](int e) {
        [[maybe_unused]] ssize_t n = ::write(reportFd, &e, sizeof e);
        ::_exit(127);
    };
    // The signal only covers a death after prctl, so the parent is compared afterwards to catch
    // one between fork and prctl.
    if (s.endsWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != s.parent) ::_exit(127);  // the parent is already gone
    }
    // The standard streams first: a source may sit on the descriptor the report moves to.
    if (s.stdinFd >= 0 && ::dup2(s.stdinFd, 0) < 0) fail(errno);
    if (s.stdoutFd >= 0 && ::dup2(s.stdoutFd, 1) < 0) fail(errno);
    if (s.stderrFd >= 0 && ::dup2(s.stderrFd, 2) < 0) fail(errno);
    // dup3 keeps the copy close-on-exec: a successful exec closes it, and that end of file tells
    // the parent it worked.
    if (reportFd != kErrorFd) {
        if (::dup3(reportFd, kErrorFd, O_CLOEXEC) < 0) fail(errno);
        reportFd = kErrorFd;
    }
    // Keeps descriptors opened without close-on-exec from reaching the program. The report
    // descriptor had to move first, or it would be closed here too.
    if (::syscall(SYS_close_range, kErrorFd + 1, ~0U, 0) != 0) fail(errno);
    if (s.privateRunDir) {
        // The new namespace confines the replaced /run to this program. Mounts are made private
        // before the bind, since with shared propagation it would also appear in the host's /run.
        if (::unshare(CLONE_NEWNS) != 0) fail(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(errno);
        if (::mount(s.privateRunDir, "/run", nullptr, MS_BIND, nullptr) != 0) fail(errno);
    }
    // exec keeps ignored signals ignored and blocked signals blocked, so both are reset for the
    // program. The calls for SIGKILL and SIGSTOP fail, which is ignored because those cannot be
    // changed anyway.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(s.path, s.argv, s.envp);
    fail(errno);
    ::_exit(127);
}

// Reads what `fd` carries until it ends or `deadline` passes, handing each piece to `take`.
template <typename Take>
void readUntil(int fd, std::chrono::steady_clock::time_point deadline, Take take) {
    if (fd < 0) return;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Rounding down means that less than a millisecond counts as passed; a limit of zero reads
        // nothing, even if data is waiting.
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!take(buffer, std::size_t(n))) return;
    }
}

// Sets the descriptor to -1, so closeAll can run after some ends are already closed.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Returns once exec has succeeded or failed, after writing options.input if it made the input
// pipe. A given options.inputFd stays the caller's to close.
Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
    if (options.argv.empty()) return Error("no program to run");
    const std::string name = options.argv[0];
    std::string path = findProgram(name);
    if (path.empty()) return Error(name + ": program not found");

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = childEnvironment(options.environment);
    std::vector<char*> argv = pointers(args), envp = pointers(env);

    const bool captures = options.streams != ChildStreams::inherited;
    const bool separate = options.streams == ChildStreams::separate;
    const bool ownInput = options.inputFd < 0;
    // errors carries the program's separate standard error, err the failure report. Pairs not
    // needed stay at -1, which childMain takes as keeping this process's stream.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, errors[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, out, errors, err}) closeFd(p[0]), closeFd(p[1]);
    };
    if ((ownInput && ::pipe2(in, O_CLOEXEC) != 0) || (captures && ::pipe2(out, O_CLOEXEC) != 0) ||
        (separate && ::pipe2(errors, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll();
        return posixError("pipe for " + name, e);
    }

    int stderrFd = -1;
    if (options.streams == ChildStreams::merged) stderrFd = out[1];
    if (separate) stderrFd = errors[1];
    Spawn spawn{path.c_str(),
                argv.data(),
                envp.data(),
                options.privateRunDir.empty() ? nullptr : options.privateRunDir.c_str(),
                ownInput ? in[0] : options.inputFd,
                out[1],
                stderrFd,
                err[1],
                ::getpid(),
                options.endsWithParent};
    pid_t pid = -1;
    int forkError = 0;
    // errno belongs to a thread, so it is read inside the job, on the thread that forked. In the
    // child, childMain never returns to the thread's loop.
    ForkThread::instance().run([&] {
        pid = ::fork();
        if (pid == 0) childMain(spawn);
        if (pid < 0) forkError = errno;
    });
    // With err[1] still open here, the read below would never see end of file after a successful
    // exec; with out[1] open, the output would never end.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(errors[1]);
    closeFd(err[1]);
    if (pid < 0) {
        closeAll();
        return posixError("start " + name, forkError);
    }

    int childError = 0;
    ssize_t n;
    // Gives 0 when exec closes the pipe, or sizeof childError when the child reports an errno
    // value.
    while ((n = ::read(err[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    closeFd(err[0]);
    if (n == sizeof childError) {  // nothing runs: exec or the set-up before it failed
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        return posixError("start " + name, childError);
    }

    // Standard input: write what there is and close, so the program sees its end.
    for (std::size_t done = 0; ownInput && done < options.input.size();) {
        ssize_t w = ::write(in[1], options.input.data() + done, options.input.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // the program closed its input; it will tell why in its output
        done += std::size_t(w);
    }
    closeFd(in[1]);

    int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidFd, out[0], errors[0]));
}

// A program not yet collected is stopped or, with _leaveRunning set, left to a detached thread
// that waits for it, so no zombie remains. The thread copies the pid because it outlives this
// object.
ChildProcess::~ChildProcess() {
    if (!_waitStatus && _leaveRunning && waitFor(std::chrono::milliseconds(0)) == std::nullopt)
        std::thread([pid = _pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    else if (!_waitStatus)
        stop();
    if (_pidFd >= 0) ::close(_pidFd);
    if (_outputFd >= 0) ::close(_outputFd);
    if (_errorFd >= 0) ::close(_errorFd);
}

std::optional<std::string> ChildProcess::readLine() {
    if (_outputFd < 0) return std::nullopt;
    while (true) {
        std::size_t lf = _pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = _pending.substr(0, lf);
            _pending.erase(0, lf + 1);
            return line;
        }
        char buffer[4096];
        ssize_t n = ::read(_outputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (_pending.empty()) return std::nullopt;
            std::string rest = std::move(_pending);
            _pending.clear();
            return rest;
        }
        _pending.append(buffer, std::size_t(n));
    }
}

// nullopt means that time ran out or the output ended. An unfinished line stays in _pending for a
// later read.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (true) {
        std::size_t lf = _pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = _pending.substr(0, lf);
            _pending.erase(0, lf + 1);
            return line;
        }
        if (ended) return std::nullopt;
        // One piece at a time, so a line waits no longer than it must.
        ended = true;
        // Only arriving data clears ended; if it is still set afterwards, the deadline has passed
        // or the output is over.
        readUntil(_outputFd, deadline, [this, &ended](const char* data, std::size_t size) {
            _pending.append(data, size);
            ended = false;
            return false;
        });
    }
}

// Keeps reading past maxBytes and drops the surplus, because a full pipe would block the program.
std::string ChildProcess::readOutput(std::chrono::milliseconds limit, std::size_t maxBytes) {
    std::string output = _pending.substr(0, std::min(_pending.size(), maxBytes));
    _pending.clear();
    readUntil(_outputFd, std::chrono::steady_clock::now() + limit, [&output, maxBytes](const char* data, std::size_t size) {
        // output never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes 100 and 30
        // bytes pending, a piece of 4096 adds 70 and later pieces add 0.
        output.append(data, std::min(size, maxBytes - output.size()));
        return true;
    });
    return output;
}

std::string ChildProcess::readErrors(std::chrono::milliseconds limit) {
    std::string text;
    readUntil(_errorFd, std::chrono::steady_clock::now() + limit, [&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    });
    return text;
}

// waitpid delivers the status once and the pid may then be reused, so later calls answer from
// _waitStatus without touching the pid. A zero limit checks once.
std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    if (_waitStatus) return _waitStatus;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(_pid, &status, WNOHANG);
        if (r == _pid) return _waitStatus = status;
        if (r < 0 && errno != EINTR) return _waitStatus = 0;  // not ours any more: treat as ended
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A pidfd becomes readable when the process ends, so the poll wakes at once; without one,
        // the loop checks about every 10 ms.
        if (_pidFd >= 0) {
            pollfd p{_pidFd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// Tries SIGTERM for up to grace, then sends SIGKILL and waits as long as it takes. Returns the raw
// wait status, not an exit code.
int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (_waitStatus) return *_waitStatus;
    ::kill(_pid, SIGTERM);
    if (auto status = waitFor(grace)) return *status;
    ::kill(_pid, SIGKILL);
    while (!waitFor(std::chrono::seconds(1))) {
    }
    return *_waitStatus;
}

std::string describeWaitStatus(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int exitCodeOf(int waitStatus) {
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

Result<ProgramRun> runAndCollect(const ChildOptions& options, std::chrono::milliseconds limit, AtLimit atLimit,
                                 std::size_t maxOutput) {
    Result<std::unique_ptr<ChildProcess>> child = ChildProcess::start(options);
    if (!child) return child.error();
    ChildProcess& process = **child;
    // One deadline covers reading and waiting: with a limit of 5 s and output ending after 2 s,
    // about 3 s remain for the exit.
    const auto deadline = std::chrono::steady_clock::now() + limit;

    ProgramRun run;
    run.output = process.readOutput(limit, maxOutput);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<int> status = process.waitFor(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
        if (atLimit == AtLimit::leaveRunning)
            process.leaveRunning();
        else
            process.stop(std::chrono::milliseconds(500));
        return run;
    }
    run.finished = true;
    run.waitStatus = *status;
    run.exitCode = exitCodeOf(*status);
    return run;
}

Result<std::string> runProgram(const ChildOptions& options, std::chrono::milliseconds limit) {
    Result<ProgramRun> run = runAndCollect(options, limit, AtLimit::stop, std::string::npos);
    if (!run) return run.error();
    if (run->finished && run->exitCode == 0) return std::move(run->output);

    const std::string& output = run->output;
    std::string last;
    // Finds the last line that is not empty. For a, newline, b, newline, newline, end is 2 and the
    // newline before it is at 1, so last is "b".
    std::size_t end = output.find_last_not_of('\n');
    if (end != std::string::npos) {
        std::size_t start = output.rfind('\n', end);
        start = start == std::string::npos ? 0 : start + 1;
        last = output.substr(start, end - start + 1);
    }
    const std::string& name = options.argv[0];
    std::string text =
        name + (run->finished ? ": " + describeWaitStatus(run->waitStatus) : ": did not finish in time");
    if (!last.empty()) text += ": " + last;
    return Error(text);
}

// argv[0] goes to execv without a search of PATH. Success means only that exec worked.
Status startDetachedProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program to start");
    const std::string& name = argv[0];
    std::vector<std::string> args = argv;
    std::vector<char*> pointer = pointers(args);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return posixError("could not start " + name, errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return posixError("could not start " + name, e);
    }
    if (pid == 0) {
        // The intermediate child leaves at once, so the program is adopted by init and
        // never becomes our zombie; its own session keeps it out of our terminal's signals.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild > 0) ::_exit(0);
        if (grandchild == 0) {
            // If the move fails, the pipe stays where it is and close_range is skipped, since it
            // could close the report descriptor.
            if (report[1] != kErrorFd && ::dup3(report[1], kErrorFd, O_CLOEXEC) >= 0) report[1] = kErrorFd;
            if (report[1] == kErrorFd) ::syscall(SYS_close_range, kErrorFd + 1, ~0U, 0);
            ::execv(name.c_str(), pointer.data());
        }
        int e = errno;  // the fork or the exec failed
        [[maybe_unused]] ssize_t n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int execError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n == sizeof execError && execError != 0) return posixError("could not start " + name, execError);
    return std::nullopt;
}

// An unset PATH falls back to the usual system folders; one that is set but empty finds nothing.
// An empty result means not found.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry would mean the current folder: never searched.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace halvex::sys
