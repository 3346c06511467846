#pragma once
// The child side of the Linux service supervisor (service_control_linux.cpp).
//
// Protocol. The supervisor starts a service's command line as a child process with a pipe
// open for writing on descriptor 3 and the environment variable HALVEX_STATUS_FD=3. The
// child writes one line per report, in ASCII:
//     "running\n"                 the service is up (state Running, accepts Stop)
//     "stopping\n"                the service is shutting down (state StopPending)
//     "exit <win32> <specific>\n" the exit codes to report once the process ends, in
//                                 decimal (the SCM's Win32 exit code and service-specific
//                                 exit code, e.g. "exit 1066 3")
// Until "running" arrives the service is StartPending. When the process ends the service
// is Stopped, with the codes of the last "exit" line. Without one, the end of the process
// gives the codes: exit status 0 -> 0/0; any other exit status, or a signal -> 1067/0
// (the process ended unexpectedly). An exit status is never taken for a service-specific
// code: a child that cannot even start exits non-zero too, so a service reports its own
// code with an "exit" line. The Stop control sends SIGTERM.
//
// These helpers write those lines. They do nothing when the process was not started by
// the supervisor, so a service can call them unconditionally. The status descriptor is
// marked close-on-exec on first use, so programs the service starts do not keep it open.

#include <cstdint>

namespace halvex::sys::supervised {

// True when this process was started by the supervisor (HALVEX_STATUS_FD is set).
bool isSupervised();

void reportRunning();
void reportStopping();
void reportExit(std::uint32_t win32ExitCode, std::uint32_t serviceSpecificExitCode);

}  // namespace halvex::sys::supervised
