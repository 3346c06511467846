#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/bridge/child_process.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return FindOnPath(program);
}

// Argument vector for execv; the strings stay owned by `argv`.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child after fork: exec, or report errno through `reportFd` and exit.
[[noreturn]] void execOrReport(const std::string& path, char* const* args, int reportFd) {
    ::execv(path.c_str(), args);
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
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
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
    std::vector<char*> args = execArgs(argv);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return sys::posixError("could not run " + argv[0], errno);
    pid_t pid = ::fork();
    if (pid < 0) {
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
    int execError = readExecError(report[0]);
    ::close(report[0]);
    if (execError != 0) {
        ::waitpid(pid, nullptr, 0);
        return sys::posixError("could not run " + argv[0], execError);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ChildExit exit{true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
            return exit;
        }
        if (done < 0 && errno != EINTR) return sys::posixError("waiting for " + argv[0] + " failed", errno);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
        pid_t grandchild = ::fork();
        if (grandchild > 0) ::_exit(0);
        if (grandchild == 0) exec();
        int err = errno;  // the fork or the exec failed
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int execError = readExecError(report[0]);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    if (execError != 0) return sys::posixError("could not start " + name, execError);
    return std::nullopt;
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program to start");
    const std::string& path = argv[0];
    std::vector<char*> args = execArgs(argv);
    return startDetachedWith(path, [&] { ::execv(path.c_str(), args.data()); });
}

Status StartDetachedFile(int programFd, const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program to start");
    std::vector<char*> args = execArgs(argv);
    return startDetachedWith(argv[0], [&] {
        // A copy without close-on-exec: a script's interpreter opens its program through
        // /proc/self/fd, which must still be open after the exec.
        const int program = ::dup(programFd);
        if (program >= 0) ::fexecve(program, args.data(), environ);
    });
}

}  // namespace halvex::host
