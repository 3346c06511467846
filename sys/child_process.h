#pragma once
// Running helper programs on Linux: the one runner of the service (wireguard-go, resolvectl,
// resolvconf), the host (systemctl, pkexec, dpkg-deb), the demo provider (wg, dpkg-deb)
// and the tests that start programs.
//
// Contract:
// - A program is run directly with exactly the given arguments; no shell is involved.
//   argv[0] is a path, or a name looked up on PATH when it has no slash (findOnPath).
// - The child keeps only descriptors 0-2 (stdin from the given input, descriptor or
//   /dev/null; stdout and stderr as `streams` says); every other descriptor of the
//   parent, including netlink sockets that own firewall tables, is closed in the child.
// - Unless told otherwise, the child gets SIGTERM when this process ends, however it ends:
//   children are forked from one thread that lives as long as the process, because the
//   kernel ties that signal to the thread that forked.
// - A ChildProcess that is destroyed while its program still runs stops it (SIGTERM, then
//   SIGKILL after a grace period), unless it was left running.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::sys {

// Where the child's standard output and error go.
enum class ChildStreams {
    merged,      // both into the one pipe readLine reads
    separate,    // output into the pipe readLine reads, errors into the one readErrors reads
    outputOnly,  // output into the pipe readLine reads; errors to this process's
    inherited,   // both to this process's; there is nothing to read
};

struct ChildOptions {
    std::vector<std::string> argv;
    // Added to (or replacing same-named entries of) this process's environment.
    std::vector<std::string> environment;
    // Written to the child's standard input, which is then closed.
    std::string input;
    // When not negative, the child's standard input is this descriptor instead (`input`
    // is then not used); it stays open here.
    int inputFd = -1;
    ChildStreams streams = ChildStreams::merged;
    // Whether the child gets SIGTERM when this process ends.
    bool endsWithParent = true;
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
    // The same, waiting at most `limit`; nothing at the end of the output or on time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // What the child writes to its output from here until it closes it or `limit` passes,
    // at most `maxBytes` of it (the rest is read and dropped).
    std::string readOutput(std::chrono::milliseconds limit, std::size_t maxBytes);
    // With separate streams: what the child wrote to its standard error until it closed
    // it or `limit` passed.
    std::string readErrors(std::chrono::milliseconds limit);
    // The wait status once the child has ended within `limit`, else nothing.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended after `grace`; returns the wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // The program may outlive this object, which then reaps it in the background.
    void leaveRunning() { _leaveRunning = true; }

private:
    ChildProcess(int pid, int pidFd, int outputFd, int errorFd)
        : _pid(pid), _pidFd(pidFd), _outputFd(outputFd), _errorFd(errorFd) {}

    int _pid;
    int _pidFd;
    int _outputFd;
    int _errorFd;
    std::string _pending;
    std::optional<int> _waitStatus;
    bool _leaveRunning = false;
};

// How a program ended: its exit status, or 128 + the signal that killed it.
int exitCodeOf(int waitStatus);

// What the end of the limit does to a program still running.
enum class AtLimit { stop, leaveRunning };

struct ProgramRun {
    bool finished = false;  // false: still running at the limit
    int waitStatus = 0;     // when finished
    int exitCode = -1;      // when finished: exitCodeOf(waitStatus)
    std::string output;     // what it wrote to the pipe readLine reads, up to the size limit
};

// Runs the program until it ends or `limit` passes (then `atLimit` applies), collecting
// at most `maxOutput` bytes of its output (streams merged or outputOnly; separate errors
// are not read). Fails only when it cannot start; how it ended is the answer's to tell.
Result<ProgramRun> runAndCollect(const ChildOptions& options, std::chrono::milliseconds limit,
                                 AtLimit atLimit = AtLimit::stop, std::size_t maxOutput = 1024 * 1024);

// Runs the program to its end and returns its output. Fails when it cannot start, runs longer
// than `limit` (it is then stopped), or ends with a non-zero status; the error text names the
// program and ends with the last line it printed.
Result<std::string> runProgram(const ChildOptions& options, std::chrono::milliseconds limit);

// "exit status N" or "killed by signal N" for a wait status.
std::string describeWaitStatus(int waitStatus);

// Starts argv[0] (a path) as a detached process in a session of its own, with this
// process's standard streams and nothing else, and returns once it has been executed; it
// is never this process's child and lives on after it. Fails when the program cannot be
// executed (missing, not executable...).
Status startDetachedProgram(const std::vector<std::string>& argv);

// The absolute path of a regular, executable file `name` in a folder of PATH, or empty.
std::string findOnPath(const std::string& name);

}  // namespace halvex::sys
