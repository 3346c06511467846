// install, uninstall and stop on Linux: a systemd unit when systemd runs, and the
// control socket to find a manager that runs in the foreground.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sys/local_pipe.h"
#include "sys/paths.h"
#include "sys/proc_exe_linux.h"
#include "service/log.h"
#include "service/manager/lockdown.h"
#include "service/scm.h"
#include "service/system_commands.h"
#include "service/systemd_unit.h"

extern char** environ;

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

const char* kUnitName = kSystemdUnitName;

std::string unitPath() { return kLocalUnitPath; }

bool systemdRuns() { return fs::is_directory("/run/systemd/system"); }

// Runs a program without a shell and returns its exit status.
Result<int> runProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (err) return Error("run " + argv[0] + ": " + std::strerror(err));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Error("wait for " + argv[0] + ": " + std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Status systemctl(std::vector<std::string> arguments, const std::string& failure) {
    arguments.insert(arguments.begin(), "systemctl");
    auto status = runProgram(arguments);
    if (!status) return status.error();
    if (*status != 0) return Error(failure + " (systemctl exit status " + std::to_string(*status) + ")");
    return {};
}

Status writeUnit(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.close();
        if (!out) return Error("write " + temporary + ": " + std::strerror(errno));
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Error("write " + path + ": " + ec.message());
    }
    return {};
}

// True while the process exists and has not ended; a process that ended but was not
// yet collected by its parent (state Z or X in /proc) counts as gone.
bool processAlive(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return !text.empty();
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// Stops a manager that serves the control socket, whoever started it: it is asked to
// stop with SIGTERM (it stops its tunnel on the way out). No manager: nothing to do.
Status stopManagerBehindSocket(std::chrono::milliseconds timeout) {
    auto connection = sys::connectPipe(sys::pipePath());
    if (!connection) {
        if (sys::isPipeMissing(connection.error())) return {};
        return connection.error();
    }
    auto pid = (*connection)->peerProcessId();
    connection->reset();
    if (!pid) return pid.error();

    // Only a service program is stopped, never another program that took the path.
    std::error_code ec;
    fs::path peerExe = fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (!ec) peerExe = sys::programPathFromExeLink(peerExe.string());
    if (ec || peerExe.filename() != fs::path(sys::executablePath()).filename())
        return Error("the control socket " + sys::pipePath() + " is served by another program (" +
                     (ec ? std::string("unknown") : peerExe.string()) + ")");

    if (::kill(static_cast<pid_t>(*pid), SIGTERM) != 0 && errno != ESRCH)
        return Error("stop process " + std::to_string(*pid) + ": " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (processAlive(static_cast<pid_t>(*pid))) {
        if (std::chrono::steady_clock::now() > deadline) return Error("the service did not stop");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

bool unitInstalled() { return fs::exists(unitPath()); }

std::string lockdownRulesPath() { return sys::joinPath(sys::dataDir(), "lockdown.nft"); }

// True when the package's unit runs this very program: then it is the unit, and no local
// copy is written over it (one that a purge of the package would leave behind).
bool packagedUnitServes(const std::string& exe) {
    std::ifstream in(kPackagedUnitPath);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == systemdUnitText(exe);
}

// The group whose members may use the control socket (sys/local_pipe.h), made when it is
// missing. A user joins it with `usermod -aG halvex USER` (from their next login on).
Status ensurePipeGroup() {
    const std::string name = sys::pipeGroup();
    if (::getgrnam(name.c_str())) return {};
    auto status = runProgram({"groupadd", "--system", name});
    if (!status) return Error("create the group " + name + ": " + status.error().message());
    // 9: the name is taken (made meanwhile), which is what was wanted.
    if (*status != 0 && *status != 9)
        return Error("create the group " + name + " (groupadd exit status " + std::to_string(*status) + ")");
    return {};
}

}  // namespace

Status install() {
    const std::string exe = sys::executablePath();
    if (exe.empty()) return Error("cannot determine the path of this program");
    // Checked before anything is made: an install that cannot succeed leaves the machine
    // as it was (no data folder, no group).
    if (!systemdRuns())
        return Error("systemd is not running, so there is no service to install; start " + exe +
                     " service as root yourself (for example from the system's start-up scripts)");
    if (auto err = ensureDataDir()) return err;
    if (auto err = ensurePipeGroup()) return err;
    if (!packagedUnitServes(exe))
        if (auto err = writeUnit(unitPath(), systemdUnitText(exe))) return err;
    if (auto err = writeUnit(kLockdownUnitPath, lockdownUnitText(lockdownRulesPath()))) return err;
    if (auto err = systemctl({"daemon-reload"}, "systemd did not reload its units")) return err;
    if (auto err = systemctl({"enable", "--quiet", kUnitName, kLockdownUnitName},
                             "could not enable " + std::string(kUnitName)))
        return err;
    // Restart: a manager that already runs is stopped and started again from this program.
    if (systemctl({"restart", kUnitName}, "the service did not start")) return Error("the service did not start");
    return {};
}

Status uninstall() {
    Status stopError;
    if (systemdRuns() && (unitInstalled() || fs::exists(kPackagedUnitPath))) {
        systemctl({"disable", "--quiet", "--now", kUnitName}, "");
    }
    // A manager started by hand (or one systemd did not know of) is stopped too.
    stopError = stopManagerBehindSocket(kStopTimeout);

    // Lockdown ends with the product: its table, its rules file and its boot unit.
    Logger quiet;
    quiet.setSink([](const std::string&) {});
    Status lockdownError = makeSystemLockdown(quiet)->turnOff();

    std::error_code ec;
    Status removeError;
    const bool lockdownUnit = fs::exists(kLockdownUnitPath);
    if (lockdownUnit && systemdRuns()) systemctl({"disable", "--quiet", kLockdownUnitName}, "");
    for (const std::string& path : {unitPath(), std::string(kLockdownUnitPath)}) {
        if (!fs::exists(path)) continue;
        fs::remove(path, ec);
        if (ec && !removeError) removeError = Error("remove " + path + ": " + ec.message());
    }
    if (systemdRuns()) systemctl({"daemon-reload"}, "");
    fs::remove_all(sys::dataDir(), ec);  // device keys, configuration and logs; errors ignored
    if (removeError) return removeError;
    return lockdownError ? lockdownError : stopError;
}

Status stopAll() {
    // The tunnel runs as a child of the manager and stops with it.
    if (systemdRuns() && (unitInstalled() || fs::exists(kPackagedUnitPath))) {
        if (auto err = systemctl({"stop", kUnitName}, "the service did not stop")) return err;
    }
    return stopManagerBehindSocket(kStopTimeout);
}

}  // namespace halvex::svc
