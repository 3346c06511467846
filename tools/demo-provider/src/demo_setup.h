#pragma once
// The stand-in setup program served for a release that names no file of its own.

#include <string>

namespace halvex::demo {

// About 1.5 MiB that begin with "MZ", as every Windows program does, so a client's
// download checks accept it. It is not a program: nothing in it runs.
std::string demoSetupProgram(const std::string& platform);

}  // namespace halvex::demo
