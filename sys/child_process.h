#pragma once
// Helper programs started by the service on Linux (wireguard-go, resolvectl, resolvconf).
//
// Contract:
// - A program is run directly with exactly the given arguments; no shell is involved.
//   argv[0] is a path, or a name looked up on PATH when it has no slash.
// - The child keeps only descriptors 0-2 (stdin from the given input or /dev/null, stdout and
//   stderr together into one pipe the parent reads); every other descriptor of the parent,
//   including netlink sockets that own firewall tables, is closed in the child.
// - The child gets SIGTERM when this process ends, however it ends: children are forked from
//   one thread that lives as long as the process, because the kernel ties that signal to the
//   thread that forked.
// - A ChildProcess that is destroyed while its program still runs stops it (SIGTERM, then
//   SIGKILL after a grace period).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::sys {

struct ChildOptions {
    std::vector<std::string> argv;
    // Added to (or replacing same-named entries of) this process's environment.
    std::vector<std::string> environment;
    // Written to the child's standard input, which is then closed.
    std::string input;
    // Non-empty: the child runs in a mount namespace of its own where this folder is
    // mounted over /run, so what it creates under /run lands here and nowhere else.
    std::string privateRunDir;
};

class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> start(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return _pid; }
    // Reads one line of the child's output (without the line feed); nothing once the child has
    // closed its output. Blocks; meant for a reader thread.
    std::optional<std::string> readLine();
    // The wait status once the child has ended within `limit`, else nothing.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended after `grace`; returns the wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    ChildProcess(int pid, int pidFd, int outputFd) : _pid(pid), _pidFd(pidFd), _outputFd(outputFd) {}

    int _pid;
    int _pidFd;
    int _outputFd;
    std::string _pending;
    std::optional<int> _waitStatus;
};

// Runs the program to its end and returns its output. Fails when it cannot start, runs longer
// than `limit` (it is then stopped), or ends with a non-zero status; the error text names the
// program and ends with the last line it printed.
Result<std::string> runProgram(const ChildOptions& options, std::chrono::milliseconds limit);

// "exit status N" or "killed by signal N" for a wait status.
std::string describeWaitStatus(int waitStatus);

}  // namespace halvex::sys
