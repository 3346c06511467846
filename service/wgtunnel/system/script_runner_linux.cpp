// Script commands through /bin/sh. The shell gets descriptors 0-2 and nothing else of the
// service (a background process the script leaves must not keep the kill switch's netlink
// socket, or any other, alive). It runs in a process group of its own, which is killed
// when the script outlives its time. The runner waits for the shell itself: once it has
// ended, what its output pipe already holds is read and the pipe is closed, whoever else
// (a background process) still has it open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "sys/posix_error_linux.h"
#include "service/wgtunnel/system/linux_parts.h"
#include "service/wgtunnel/system/output_lines.h"

extern char** environ;

namespace halvex::tunnel {
namespace {

// Posix errors without their errno as the error's OS code: that code is read as a Windows
// error number further up.
Error spawnError(const std::string& what, int err) { return Error(sys::posixError(what, err).message()); }

std::vector<std::string> environmentWith(const std::string& tunnelName) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("WIREGUARD_TUNNEL_NAME=", 0) != 0) env.emplace_back(*e);
    env.push_back("WIREGUARD_TUNNEL_NAME=" + tunnelName);
    return env;
}

// Reads the output until its end, or until `stop` becomes readable: then only what is
// already there.
void readLines(int fd, int stop, const std::function<void(const std::string&)>& output) {
    OutputLines lines(output);
    char buffer[4096];
    bool draining = false;
    for (;;) {
        if (!draining) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents && !fds[0].revents) {
                draining = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !draining) continue;
        if (n <= 0) break;
        lines.add(buffer, static_cast<std::size_t>(n));
    }
    lines.finish();
}

// The shell's wait status once it ended within `limit`; none when it is still running.
Result<std::optional<int>> waitFor(pid_t pid, int pidFd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return std::optional<int>(status);
        if (done < 0 && errno != EINTR) return spawnError("unable to wait for /bin/sh", errno);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::optional<int>();
        pollfd ended{pidFd, POLLIN, 0};
        ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
}

class ShellScriptRunner final : public ScriptRunner {
public:
    explicit ShellScriptRunner(std::chrono::milliseconds limit) : _limit(limit) {}

    Result<int> run(const std::string& command, const std::string& tunnelName,
                    const std::function<void(const std::string&)>& output) override {
        int pipe[2], stop[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return spawnError("unable to create a pipe", errno);
        if (::pipe2(stop, O_CLOEXEC) != 0) {
            int err = errno;
            ::close(pipe[0]);
            ::close(pipe[1]);
            return spawnError("unable to create a pipe", err);
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<std::string> env = environmentWith(tunnelName);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string shell = "/bin/sh", flag = "-c", text = command;
        char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};

        pid_t pid = 0;
        int err = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe[1]);
        if (err != 0) {
            for (int fd : {pipe[0], stop[0], stop[1]}) ::close(fd);
            return spawnError("unable to start /bin/sh", err);
        }

        std::thread reader([&] { readLines(pipe[0], stop[0], output); });
        int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        Result<std::optional<int>> ended = waitFor(pid, pidFd, _limit);
        const bool late = ended && !*ended;
        if (late) {
            ::kill(-pid, SIGKILL);  // the script and whatever it started in its group
            ended = waitFor(pid, pidFd, std::chrono::hours(1));
        }
        [[maybe_unused]] ssize_t n = ::write(stop[1], "x", 1);
        reader.join();
        for (int fd : {pipe[0], stop[0], stop[1], pidFd})
            if (fd >= 0) ::close(fd);
        if (!ended) return ended.error();
        if (late) {
            const std::string limit = _limit.count() % 1000 == 0 ? std::to_string(_limit.count() / 1000) + " s"
                                                                  : std::to_string(_limit.count()) + " ms";
            return Error("the command did not finish within " + limit + " and was stopped");
        }
        const int status = **ended;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

private:
    const std::chrono::milliseconds _limit;
};

}  // namespace

std::unique_ptr<ScriptRunner> makeShellScriptRunner(std::chrono::milliseconds limit) {
    return std::make_unique<ShellScriptRunner>(limit);
}

}  // namespace halvex::tunnel
