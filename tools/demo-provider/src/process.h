#pragma once
// Running a helper program.

#include <chrono>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::demo {

// Runs argv[0] (looked up on PATH when it has no slash) with exactly these arguments — no
// shell is involved — and waits for it. Its standard output is discarded, its standard
// error goes to ours. Fails when it cannot start, exits with a non-zero status, dies from a
// signal or runs longer than `limit` (it is then killed).
Status runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The same, answering what the program wrote to its standard output.
Result<std::string> programOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Keeps Ctrl+C and termination requests for waitForStopRequest, in this thread and every
// thread started after the call, and stops a closed peer socket from ending the process.
void prepareForStopRequests();
// Returns once the process is asked to stop (Ctrl+C or a termination request).
void waitForStopRequest();

}  // namespace halvex::demo
