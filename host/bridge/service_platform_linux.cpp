// The service on Linux: a Unix stream socket, systemd to start the manager, pkexec to run
// its installer with administrator rights.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/bridge/pipe_server_trust.h"
#include "host/bridge/program_path.h"
#include "host/bridge/service_platform.h"
#include "sys/child_process.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// Runs a program with the host's own output streams and waits up to `limit`; one still
// running then (an installer waiting for its user) keeps running.
Result<sys::ProgramRun> runAndWait(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    // Callers tell three outcomes apart: no value when the run itself failed, `finished` false
    // when the limit passed, and otherwise an exit code. They read `exitCode` only after checking
    // `finished`, since a program left running has none yet.
    sys::ChildOptions options;
    options.argv = std::move(argv);
    options.streams = sys::ChildStreams::inherited;
    options.endsWithParent = false;
    return sys::runAndCollect(options, limit, sys::AtLimit::leaveRunning);
}

// Used when neither the options nor HALVEX_PIPE name a socket.
constexpr const char* kDefaultSocket = "/run/halvex/service.sock";
constexpr int kPkexecDismissed = 126;  // pkexec: the user dismissed the authentication dialog
constexpr std::chrono::seconds kSystemctlLimit{30};

// Owns `fd` from construction on and closes it in the destructor, so whoever hands it over must
// not close it. A stream keeps no message boundaries: one read may return part of a message, or
// several joined together.
class SocketConnection final : public PipeConnection {
public:
    explicit SocketConnection(int fd) : _fd(fd) {}
    ~SocketConnection() override { ::close(_fd); }

    // Sends all of `data` or returns an error, possibly after a part has gone out. The kernel may
    // take fewer bytes than offered: if it takes 4096 of 10000, the loop goes on with the other
    // 5904. Empty data succeeds without a call.
    Status write(std::string_view data) override {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it the default action
            // of SIGPIPE would end the host.
            ssize_t n = ::send(_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return sys::posixError("writing to the VPN service failed", errno);
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // Blocks until some bytes arrive and returns those, not necessarily `maxBytes` of them. With a
    // nonzero `maxBytes`, an empty string means that the service closed the connection; that is
    // not reported as an error.
    Result<std::string> read(std::size_t maxBytes) override {
        std::string buf(maxBytes, '\0');
        for (;;) {
            ssize_t n = ::recv(_fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return sys::posixError("reading from the VPN service failed", errno);
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
    }

private:
    int _fd;
};

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

class LinuxServicePlatform final : public ServicePlatform {
public:
    // Settles the options once, so later methods dereference `systemdRunDir` and
    // `systemctlProgram` without a check. For those two only an unset value gets the default: an
    // empty `systemctlProgram` is kept and makes `startService` refuse.
    explicit LinuxServicePlatform(ServicePlatformOptions o) : _options(std::move(o)) {
        if (_options.pipeName.empty()) {
            const char* env = std::getenv("HALVEX_PIPE");
            // A HALVEX_PIPE that is set but empty counts as unset.
            _options.pipeName = env && *env ? env : kDefaultSocket;
        }
        if (_options.serviceProgram.empty()) _options.serviceProgram = DefaultServiceProgramPath();
        if (!_options.systemdRunDir) _options.systemdRunDir = "/run/systemd/system";
        if (!_options.systemctlProgram) _options.systemctlProgram = "systemctl";
    }

    // Makes a single connection attempt. The result holds either a connection whose server passed
    // the check, or an error; `failure` is set only for the connect errors singled out below.
    PipeOpen openPipe() override {
        PipeOpen result;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // `sun_path` has 108 bytes on Linux, including the closing zero: a path of 107 bytes fits,
        // one of 108 is refused rather than cut to a different name.
        if (_options.pipeName.size() >= sizeof addr.sun_path) {
            result.error = Error("the service socket path is too long: " + _options.pipeName);
            return result;
        }
        std::memcpy(addr.sun_path, _options.pipeName.c_str(), _options.pipeName.size() + 1);

        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result.error = sys::posixError("could not create a socket", errno);
            return result;
        }
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // The check comes before any data is exchanged. No SocketConnection owns `fd` yet, so
            // the refusal has to close it here.
            if (auto untrusted = CheckPipeServer(peerIdentity(fd))) {
                ::close(fd);
                result.error = std::move(untrusted);
                return result;
            }
            result.pipe = std::make_unique<SocketConnection>(fd);
            return result;
        }
        // Saved at once because `close` may overwrite errno, and both the classification and the
        // message below need the error from `connect`.
        int err = errno;
        ::close(fd);
        // A socket file left by a stopped service refuses connections: nobody serves it.
        if (err == ENOENT || err == ECONNREFUSED)
            result.failure = PipeOpenFailure::NotFound;
        else if (err == EAGAIN)
            result.failure = PipeOpenFailure::Busy;
        result.error = sys::posixError("could not connect to " + _options.pipeName, err);
        return result;
    }

    // Sleeps for the shorter time: a limit of 5 ms gives 5 ms, a limit of 500 ms gives 20 ms.
    void waitForFreeInstance(std::chrono::milliseconds limit) override {
        // A Unix socket has no call that waits for room in the backlog; a short pause
        // gives the service time to accept.
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
    }

    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

    // The steady clock is not moved by changes to the system time, so differences between two
    // ticks stay meaningful. The added 1 keeps the result from being zero even at the clock's
    // epoch.
    std::uint64_t tickMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
                   duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
               1;
    }

    bool serviceProgramExists() override {
        struct stat st {};
        return !_options.serviceProgram.empty() && ::stat(_options.serviceProgram.c_str(), &st) == 0 &&
               S_ISREG(st.st_mode);
    }

    // Success means that systemd accepted the start job, not that the service is up: `--no-block`
    // returns once the job is queued. With `--no-ask-password`, missing rights become an error
    // instead of a prompt.
    Status startService() override {
        // systemctl can be installed where systemd is not the running init, as in many containers,
        // so the run folder is tested as well.
        if (_options.systemctlProgram->empty() || !exists(*_options.systemdRunDir))
            return Error("the manager service cannot be started: systemd does not run here");
        auto run =
            runAndWait({*_options.systemctlProgram, "start", "--no-block", "--no-ask-password", "halvex"},
                       kSystemctlLimit);
        if (!run) return Error::prefixed("could not start the manager service", run.error());
        if (!run->finished) return Error("could not start the manager service: systemctl did not finish");
        if (run->exitCode != 0)
            return Error("could not start the manager service: systemctl exited with status " +
                         std::to_string(run->exitCode));
        return std::nullopt;
    }

    InstallAttempt runInstallerElevated(std::chrono::milliseconds limit) override {
        std::vector<std::string> argv;
        bool throughPkexec = false;
        // An explicitly configured elevation program is always used; otherwise root runs the
        // installer directly and everybody else goes through pkexec.
        if (!_options.elevationProgram && ::geteuid() == 0) {
            argv = {_options.serviceProgram, "install"};
        } else {
            // An elevation program configured as an empty string ends in the same error as a
            // missing pkexec.
            std::string pkexec =
                _options.elevationProgram ? *_options.elevationProgram : sys::findOnPath("pkexec");
            if (pkexec.empty())
                return {InstallOutcome::Failed,
                        Error("no way to run the installer as administrator: pkexec is missing")};
            argv = {pkexec, _options.serviceProgram, "install"};
            // Also set for a configured elevation program, so its exit status 126 is read as a
            // dismissal too.
            throughPkexec = true;
        }
        auto run = runAndWait(argv, limit);
        if (!run) return {InstallOutcome::Failed, run.error()};
        // The installer was left running, so it may still complete after this Failed result.
        if (!run->finished) return {InstallOutcome::Failed, Error("the installer did not finish in time")};
        if (run->exitCode == 0) return {InstallOutcome::Installed, std::nullopt};
        // When root ran the installer directly, 126 is the installer's own status and falls
        // through to Failed.
        if (throughPkexec && run->exitCode == kPkexecDismissed)
            return {InstallOutcome::Declined, Error("the authentication dialog was dismissed")};
        return {InstallOutcome::Failed,
                Error("the installer exited with status " + std::to_string(run->exitCode))};
    }

private:
    // Who serves the socket, from the credentials the kernel recorded when it listened.
    static PipeServerIdentity peerIdentity(int fd) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
            PipeServerIdentity unknown;
            unknown.description = std::string("its credentials could not be read: ") + std::strerror(errno);
            return unknown;
        }
        // The host's effective user goes along so that the server's user can be compared with it.
        return IdentityFromUnixCredentials(peer.pid, peer.uid, ::geteuid());
    }

    ServicePlatformOptions _options;
};

}  // namespace

std::shared_ptr<ServicePlatform> MakeServicePlatform(ServicePlatformOptions options) {
    return std::make_shared<LinuxServicePlatform>(std::move(options));
}

}  // namespace halvex::host
