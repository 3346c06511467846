#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "process.h"

extern char** environ;

namespace halvex::demo {

namespace {

// Runs the program with its standard output into `outputFd` (or /dev/null when -1).
Status runWithOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit, int outputFd) {
    if (argv.empty()) return Error("no program to run");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd < 0)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return Error("cannot run " + argv[0] + ": " + std::strerror(rc), static_cast<std::uint32_t>(rc));

    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR)
            return Error("lost track of " + argv[0] + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return Error(argv[0] + " did not finish in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status))
        return Error(argv[0] + " failed with exit status " + std::to_string(WEXITSTATUS(status)));
    return Error(argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

Status runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return runWithOutput(argv, limit, -1);
}

Result<std::string> programOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    // A file rather than a pipe: the wait needs no reader beside it. The output is small.
    std::FILE* captured = std::tmpfile();
    if (!captured) return Error("cannot run " + argv.at(0) + ": no temporary file");
    Status ran = runWithOutput(argv, limit, fileno(captured));
    std::string output;
    if (!ran) {
        std::rewind(captured);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, captured)) > 0) output.append(buffer, n);
    }
    std::fclose(captured);
    if (ran) return *ran;
    return output;
}

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void prepareForStopRequests() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void waitForStopRequest() {
    sigset_t set = stopSignals();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
}

}  // namespace halvex::demo
