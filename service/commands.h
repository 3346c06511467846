#pragma once
// The command line of halvex-service: a command word and its arguments.
//
//   install | uninstall | stop | service | tunnel FILE | call JSON
//   test-connect BASE64JSON SECONDS | log [FILE] | diagnostics
//
// A failure prints "<command>: <text>" to standard error and gives exit status 1; a
// command that succeeds prints its word (if it has one) and gives 0.

#include <string>
#include <vector>

namespace halvex::svc {

inline constexpr const char* kUsage =
    "usage: install | uninstall | stop | service | tunnel FILE | call JSON | lockdown on HOST [PORT]|off|status";

// Runs the command in `arguments` (program name first) and returns the exit status.
int runCommand(const std::vector<std::string>& arguments);

}  // namespace halvex::svc
