#pragma once
// A program started by a test, with its output and errors read through pipes: the
// shared runner (sys/child_process.h) in the shape these tests use.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/child_process.h"

namespace halvex::demo::test {

class ChildProcess {
public:
    // Starts argv[0] with the arguments; fails the test and answers null when it cannot.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills the program when it still runs

    // The next line of standard output without its newline; none at end of output or time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Everything the program wrote to standard error until it closed it or `limit` passed.
    std::string readError(std::chrono::milliseconds limit);
    // Asks the program to stop (a termination request) and waits for it.
    std::optional<int> stop(std::chrono::milliseconds limit);
    // Waits for the program to end; its exit status, or none on time-out or a signal.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    ChildProcess() = default;
    std::unique_ptr<sys::ChildProcess> _process;
};

bool runningAsRoot();
int processId();

// The folder the programs of this build sit in.
std::filesystem::path programDir();

}  // namespace halvex::demo::test

namespace halvex::demo::test {

// Sends `bytes` as they are to 127.0.0.1:`port`, half-closes, and answers whatever comes
// back before the peer closes or `limit` passes.
std::string exchangeRaw(int port, const std::string& bytes, std::chrono::milliseconds limit);

}  // namespace halvex::demo::test
