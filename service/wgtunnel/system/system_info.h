#pragma once
// Facts about the running system for the tunnel's log, and the last resort of a hung
// shutdown. Plain functions, one definition per system.

#include <chrono>
#include <string>
#include <vector>

namespace halvex::tunnel {

// Time since the system started.
std::chrono::milliseconds timeSinceBoot();
// "Windows 10.0.19045" style name and version of the system (Windows: with " Server",
// " Controller" and " Core" where they apply; Linux: the kernel's name and release).
std::string osVersionText();
// The processor architecture ("amd64", "arm64", "x86"…).
std::string processorArchitecture();
// A text per thread of the process, as much as the system tells about where it waits
// (thread id and name, kernel wait channel or stack where readable); lines may be blank.
std::vector<std::string> threadDump();
// Ends the process at once with `status`, as after a hung shutdown. Under the Linux
// supervisor it first reports "the process terminated unexpectedly", since an exit status
// there holds only 8 bits.
[[noreturn]] void endProcess(int status);

}  // namespace halvex::tunnel
