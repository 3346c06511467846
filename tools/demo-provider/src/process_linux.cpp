/*
 * Runs helper programs through sys::runProgram and turns SIGINT and SIGTERM into a blocking wait.
 * The preparing call must come before the waiting one and before other threads start: sigwait
 * needs the signals blocked, and a thread inherits its mask at creation.
 */
#include <pthread.h>
#include <signal.h>

#include "process.h"
#include "sys/child_process.h"

namespace halvex::demo {

namespace {

// Output read back, errors straight to ours.
sys::ChildOptions programOptions(const std::vector<std::string>& argv) {
    sys::ChildOptions options;
    options.argv = argv;
    options.streams = sys::ChildStreams::outputOnly;
    return options;
}

}  // namespace

Status runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Result<std::string> ran = sys::runProgram(programOptions(argv), limit);
    if (!ran) return ran.error();
    // An empty Status is success; the captured output is dropped.
    return std::nullopt;
}

Result<std::string> programOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return sys::runProgram(programOptions(argv), limit);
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
    // Writing to a closed socket then fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
}

void waitForStopRequest() {
    sigset_t set = stopSignals();
    int received = 0;
    // sigwait returns an error number, and 0 once it has taken a signal.
    while (sigwait(&set, &received) != 0) {
    }
}

}  // namespace halvex::demo
