#pragma once
// Starting helper programs on Linux (systemctl, pkexec, dpkg-deb).
// Programs are started from an argument vector, never through a shell.

#include <chrono>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::host {

struct ChildExit {
    bool finished = false;  // false: still running when the wait ended
    int exitCode = -1;      // exit status, or 128 + signal number for a killed child
};

// Runs argv[0] (a path, or a name searched on PATH) and waits up to `limit` for it.
// Fails when the program cannot be started. A child that outlives the wait keeps running
// and is reaped in the background.
Result<ChildExit> RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts argv[0] as a detached process in a session of its own and returns once it has
// been executed. Fails when the program cannot be executed (missing, not executable...).
Status StartDetached(const std::vector<std::string>& argv);

struct ChildOutput {
    ChildExit exit;
    std::string output;  // what it wrote to standard output, up to the size limit
};

// Runs argv[0] (as RunAndWait) with its standard input read from `inputFd` and collects
// its standard output, at most `maxOutput` bytes (the rest is read and dropped). A child
// still running at `limit` is killed; `exit.finished` is then false.
Result<ChildOutput> RunAndRead(const std::vector<std::string>& argv, int inputFd, std::chrono::milliseconds limit,
                               std::size_t maxOutput = 64 * 1024);

// The absolute path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string& name);

}  // namespace halvex::host
