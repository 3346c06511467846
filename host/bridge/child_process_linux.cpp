/*
 * Forks and executes helper programs, using a close-on-exec pipe to tell the parent whether the
 * exec worked. The path and argument vector are ready before the fork; afterwards the parent reads
 * the pipe, where end of file means the program was executed and an errno value means it was not.
 * From there RunAndWait polls for the exit, RunAndRead drains standard output before it asks for
 * the exit status, and StartDetached leaves the program to itself behind a second fork.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/bridge/child_process.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// The regular-file test matters because a directory can pass the X_OK check too.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program containing a slash is returned unchecked, so a wrong path only shows up later as an
// exec error. Empty means a bare name was not found on PATH.
std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return FindOnPath(program);
}

// Argument vector for execv; the strings stay owned by `argv`.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    // execv takes non-const pointers but does not write through them. They stay valid only while
    // `argv` is alive and unchanged.
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    out.push_back(nullptr);
    return out;
}

// In the child after fork: exec, or report errno through `reportFd` and exit.
[[noreturn]] void execOrReport(const std::string& path, char* const* args, int reportFd) {
    ::execv(path.c_str(), args);
    // Reached only if execv failed, since a successful one never returns. errno is saved first
    // because write may change it, and _exit then ends the child without running the parent's exit
    // handlers or flushing its copied stdio buffers.
    int err = errno;
    ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Reads the exec error a child reported, or 0 when the pipe closed on a successful exec.
int readExecError(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    // An int is far below the size up to which pipe writes are atomic, so the read gets either the
    // whole value or end of file.
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" the entries start at 0 and 3, then start becomes 6, past the size of 5, and the
    // loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Empty entries are skipped, although a shell would read them as the current directory.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

Result<ChildExit> RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return Error("no program to run");
    std::string path = resolve(argv[0]);
    if (path.empty()) return Error("could not run " + argv[0] + ": not found");
    // Built before the fork: in a process with several threads, the child should not allocate
    // memory before it execs.
    std::vector<char*> args = execArgs(argv);

    int report[2];
    // O_CLOEXEC makes a successful exec close the child's write end, which is what the parent sees
    // as success.
    if (::pipe2(report, O_CLOEXEC) != 0) return sys::posixError("could not run " + argv[0], errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved before the close calls, which may overwrite errno.
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return sys::posixError("could not run " + argv[0], err);
    }
    if (pid == 0) {
        ::close(report[0]);
        execOrReport(path, args.data(), report[1]);
    }
    ::close(report[1]);
    // Our own write end has to be closed by now, or this read would never see end of file. It
    // blocks until the child has executed the program or reported, so the time limit starts only
    // afterwards.
    int execError = readExecError(report[0]);
    ::close(report[0]);
    if (execError != 0) {
        ::waitpid(pid, nullptr, 0);
        return sys::posixError("could not run " + argv[0], execError);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. The check comes before the deadline test, so
        // even a limit of zero looks once.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child that exits with 3 gives 3; one killed by signal 9 gives 128 + 9 = 137.
            ChildExit exit{true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
            return exit;
        }
        if (done < 0 && errno != EINTR) return sys::posixError("waiting for " + argv[0] + " failed", errno);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is left running, and this thread waits for it so that it does not stay a zombie
    // once it ends.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return ChildExit{false, -1};
}

namespace {

// Starts a detached process whose last step, in the grandchild, is `exec` (which only
// returns on failure, with errno set).
template <typename Exec>
Status startDetachedWith(const std::string& name, Exec exec) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return sys::posixError("could not start " + name, errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return sys::posixError("could not start " + name, err);
    }
    if (pid == 0) {
        // The intermediate child leaves at once, so the program is adopted by init and
        // never becomes our zombie; its own session keeps it out of our terminal's signals.
        ::close(report[0]);
        ::setsid();
        // The second fork happens after setsid, so the program is in the new session without
        // leading it.
        pid_t grandchild = ::fork();
        if (grandchild > 0) ::_exit(0);
        if (grandchild == 0) exec();
        // Either process can get here: the intermediate child when fork returned -1, or the
        // grandchild when `exec` returned.
        int err = errno;  // the fork or the exec failed
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    // End of file needs both the intermediate child and the grandchild to have let go of the write
    // end, so the result covers the final exec and not just the first fork.
    int execError = readExecError(report[0]);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    if (execError != 0) return sys::posixError("could not start " + name, execError);
    return std::nullopt;
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program to start");
    // No PATH search here: execv takes a name without a slash as relative to the current
    // directory.
    const std::string& path = argv[0];
    std::vector<char*> args = execArgs(argv);
    return startDetachedWith(path, [&] { ::execv(path.c_str(), args.data()); });
}

Result<ChildOutput> RunAndRead(const std::vector<std::string>& argv, int inputFd, std::chrono::milliseconds limit,
                               std::size_t maxOutput) {
    if (argv.empty()) return Error("no program to run");
    std::string path = resolve(argv[0]);
    if (path.empty()) return Error("could not run " + argv[0] + ": not found");
    std::vector<char*> args = execArgs(argv);

    int report[2];
    int out[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return sys::posixError("could not run " + argv[0], errno);
    // The output pipe is close-on-exec as well, so the program keeps only the copy that dup2 puts
    // on its standard output. A leftover write end would hold back end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return sys::posixError("could not run " + argv[0], err);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        for (int fd : {report[0], report[1], out[0], out[1]}) ::close(fd);
        return sys::posixError("could not run " + argv[0], err);
    }
    if (pid == 0) {
        // dup2 leaves the copies open across the exec; the originals close with it.
        if (::dup2(inputFd, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) {
            int err = errno;
            ssize_t ignored = ::write(report[1], &err, sizeof err);
            (void)ignored;
            ::_exit(127);
        }
        execOrReport(path, args.data(), report[1]);
    }
    ::close(report[1]);
    ::close(out[1]);
    int execError = readExecError(report[0]);
    ::close(report[0]);
    if (execError != 0) {
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        return sys::posixError("could not run " + argv[0], execError);
    }

    ChildOutput result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        // Recomputed each round, so interruptions and small pieces of output do not extend the
        // limit. The cast rounds down, so less than a millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd watch {out[0], POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the limit passed. Another poll error also ends the reading, but the child may
        // still finish normally below.
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of its output
        // With maxOutput 5000 and two full reads, 4096 bytes are kept and then 904; later reads
        // keep 0. The output never exceeds maxOutput, so the subtraction cannot wrap. Reading goes
        // on regardless, because a full pipe would block the child.
        const std::size_t keep = std::min(static_cast<std::size_t>(n), maxOutput - result.output.size());
        result.output.append(buffer, keep);
    }
    ::close(out[0]);
    // Its output has ended; it may still be running (or never have ended it).
    int status = 0;
    for (;;) {
        // After a timeout the exit status is not asked for; the 0 leads straight to the kill
        // below.
        pid_t done = timedOut ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return sys::posixError("waiting for " + argv[0] + " failed", errno);
        if (timedOut || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait reaps the child. The output collected so far
            // is still returned.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            result.exit = ChildExit{false, -1};
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exit = ChildExit{true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    return result;
}

}  // namespace halvex::host
