#pragma once
// What the host needs from the operating system to reach the VPN service.
//
// Windows: the named pipe \\.\pipe\Halvex.service, the Service Control Manager and the
// shell's "runas" verb. Linux: the manager's Unix socket, systemd when it runs, and
// pkexec for the elevated installer. The retry and install policy above this interface
// (ServiceBridge) is the same on both.
//
// Every method may be called from any worker thread at the same time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::host {

// One connection to the service: one request written, one reply read.
class PipeConnection {
public:
    virtual ~PipeConnection() = default;
    // Writes all of `data` in one write.
    virtual Status write(std::string_view data) = 0;
    // Up to `maxBytes` of the reply; an empty string means the service closed its end.
    // A partial message (Windows ERROR_MORE_DATA) counts as data, not as a failure.
    virtual Result<std::string> read(std::size_t maxBytes) = 0;
};

enum class PipeOpenFailure {
    Busy,      // every instance is in use; worth waiting for a free one
    NotFound,  // nobody serves the pipe (service stopped or not installed)
    Other,
};

struct PipeOpen {
    std::unique_ptr<PipeConnection> pipe;  // set on success
    PipeOpenFailure failure = PipeOpenFailure::Other;
    std::optional<Error> error;  // what went wrong, for the log
};

enum class InstallOutcome {
    Installed,  // the installer ran and exited with status 0
    Declined,   // the user dismissed the elevation prompt
    Failed,     // could not run, exited non-zero, or outlived the wait
};

struct InstallAttempt {
    InstallOutcome outcome = InstallOutcome::Failed;
    std::optional<Error> error;
};

class ServicePlatform {
public:
    virtual ~ServicePlatform() = default;

    virtual PipeOpen openPipe() = 0;
    // Blocks until a pipe instance may be free, at most `limit`.
    virtual void waitForFreeInstance(std::chrono::milliseconds limit) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Milliseconds of a monotonic clock (never 0 in practice).
    virtual std::uint64_t tickMs() = 0;

    // Whether the service program sits beside the host program.
    virtual bool serviceProgramExists() = 0;
    // Succeeds when the manager service runs, is starting, or was started now.
    virtual Status startService() = 0;
    // Runs "<service program> install" elevated and waits up to `limit` for it.
    virtual InstallAttempt runInstallerElevated(std::chrono::milliseconds limit) = 0;
};

// Overrides for where the service lives and how it is started; empty fields take the
// platform's defaults. The Linux probes exist so tests can aim them at stand-ins.
struct ServicePlatformOptions {
    // Pipe name (Windows) or socket path (Linux; default $HALVEX_PIPE or /run/halvex/service.sock).
    std::string pipeName;
    // Default: halvex-service (halvex-service.exe) in the folder of the running program.
    std::string serviceProgram;
    // Linux: the folder whose presence means systemd manages the machine.
    std::optional<std::string> systemdRunDir;
    // Linux: the systemctl program; "" disables starting through systemd.
    std::optional<std::string> systemctlProgram;
    // Linux: the pkexec program, always used when set ("" means none is available).
    // Default: root runs the installer directly, anybody else through pkexec on PATH.
    std::optional<std::string> elevationProgram;
};

std::shared_ptr<ServicePlatform> MakeServicePlatform(ServicePlatformOptions options = {});

}  // namespace halvex::host
