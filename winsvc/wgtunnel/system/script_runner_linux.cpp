/*
 * Runs a script text through /bin/sh and hands what it prints to a callback, line by line. The
 * child gets a copy of this process's environment with the tunnel name set, and its stdout and
 * stderr share one pipe. A reader thread drains that pipe while the caller waits for the shell to
 * end, and the caller then gets the exit status as a number.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "sys/posix_error_linux.h"
#include "winsvc/wgtunnel/system/linux_parts.h"
#include "winsvc/wgtunnel/system/output_lines.h"

extern char** environ;

namespace halvex::tunnel {
namespace {

// Posix errors without their errno as the error's OS code: that code is read as a Windows
// error number further up.
Error spawnError(const std::string& what, int err) { return Error(sys::posixError(what, err).message()); }

std::vector<std::string> environmentWith(const std::string& tunnelName) {
    std::vector<std::string> env;
    // rfind with position 0 is a prefix test. An inherited entry is left out so the one added
    // below is the only value the script can see.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("WIREGUARD_TUNNEL_NAME=", 0) != 0) env.emplace_back(*e);
    env.push_back("WIREGUARD_TUNNEL_NAME=" + tunnelName);
    return env;
}

void readLines(int fd, const std::function<void(const std::string&)>& output) {
    OutputLines lines(output);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file and read errors both end the loop, and what was read so far is still
        // delivered.
        if (n <= 0) break;
        lines.add(buffer, static_cast<std::size_t>(n));
    }
    lines.finish();
}

class ShellScriptRunner final : public ScriptRunner {
public:
    Result<int> run(const std::string& command, const std::string& tunnelName,
                    const std::function<void(const std::string&)>& output) override {
        int pipe[2];
        // O_CLOEXEC keeps both original ends out of the shell. The dup2 copies on 1 and 2 don't
        // carry the flag and stay open there.
        if (::pipe2(pipe, O_CLOEXEC) != 0) return spawnError("unable to create a pipe", errno);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);

        std::vector<std::string> env = environmentWith(tunnelName);
        std::vector<char*> envp;
        // These pointers lead into the strings of env, so env must stay unchanged until
        // posix_spawn has returned.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string shell = "/bin/sh", flag = "-c", text = command;
        char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};

        pid_t pid = 0;
        int err = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data());
        // The parent's write end has to be closed before reading: while it is open, read never
        // reports end of file and the join below would hang.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (err != 0) {
            ::close(pipe[0]);
            return spawnError("unable to start /bin/sh", err);
        }

        // Reading has to run beside waitpid, because a script that fills the pipe would block and
        // never exit. The output callback therefore runs on this thread, not on the caller's.
        std::thread reader([&] { readLines(pipe[0], output); });
        int status = 0;
        pid_t waited;
        do waited = ::waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        // Saved at once, since the join and close may change errno.
        int waitErr = errno;
        reader.join();  // the output is complete once every writer has closed the pipe
        ::close(pipe[0]);
        if (waited < 0) return spawnError("unable to wait for /bin/sh", waitErr);
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // A shell killed by signal 9 gives 137, so a signal never reads as exit status 0.
        return 128 + WTERMSIG(status);
    }
};

}  // namespace

std::unique_ptr<ScriptRunner> makeShellScriptRunner() { return std::make_unique<ShellScriptRunner>(); }

}  // namespace halvex::tunnel
