/*
 * Runs the VPN as a separate Windows service and steers it through the service control manager. A
 * connect obtains the configuration text, stops the previous tunnel, writes the file, registers or
 * updates the service and starts it, retrying if it stops early. A background thread polls the
 * requesting process and the tunnel, and cleans up when either has ended. Requests and that thread
 * meet in the connection lock, and whoever gets it second tests the state again. A Status that
 * tests true holds an error, so a bare "if (stopTunnel(...))" is the failure branch.
 */
#include "service/manager/tunnel_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sys/command_line.h"
#include "service/keys/secret_file.h"
#include "service/manager/exit_reason.h"

namespace halvex::svc {
namespace {

constexpr int kStartAttempts = 3;

// A system clock outside these dates is wrong: this program was not built before the
// first, and the second is far beyond any time it will run.
constexpr std::chrono::sys_days kEarliestPlausibleDate{std::chrono::year{2026} / 1 / 1};
constexpr std::chrono::sys_days kLatestPlausibleDate{std::chrono::year{2100} / 1 / 1};

const char* const kTunnelDisplayName = "Halvex tunnel";
const char* const kTunnelDescription = "The VPN connection of Halvex while it is on.";

// The char8_t cast makes the path constructor read the bytes as UTF-8; from plain char, Windows
// would decode them with the process's code page and break non-ASCII folder names.
std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(utf8.c_str()));
}

// The error_code overload does not throw, and a file that is already gone is no error, so clean-up
// may run repeatedly.
void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

sys::ServiceConfig tunnelServiceConfig(const std::string& commandLine) {
    sys::ServiceConfig config;
    config.serviceType = sys::ServiceConfig::OwnProcess;
    // Demand start keeps the tunnel from coming up at boot, when no app would own it; connect
    // starts it explicitly.
    config.startType = sys::ServiceConfig::DemandStart;
    config.errorControl = sys::ServiceConfig::ErrorNormal;
    config.commandLine = commandLine;
    // Windows starts these services before the tunnel, which needs the network stack in place.
    config.dependencies = {"Nsi", "TcpIp"};
    config.displayName = kTunnelDisplayName;
    config.description = kTunnelDescription;
    config.sidType = sys::ServiceConfig::SidTypeUnrestricted;
    return config;
}

}  // namespace

TunnelManager::TunnelManager(Dependencies deps, Logger& log) : _deps(std::move(deps)), _log(log) {}

TunnelManager::~TunnelManager() { stopOwnerWatch(); }

// Takes no connection lock, so it has to finish before requests can arrive. The watch starts last,
// so it cannot run in parallel with this clean-up.
void TunnelManager::prepare() {
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (scm && tunnelRunning(**scm)) {
        _log.print("a tunnel was still running from before: stopping it");
        (void)stopTunnel(**scm);
    }
    // What an earlier tunnel service left, also one that ended with the manager before it.
    cleanUpAfterTunnel();
    startOwnerWatch();
}

void TunnelManager::shutdown() {
    // The watch goes first, before the lock is taken: its thread may itself be waiting for the
    // connection lock, and joining it while holding that lock would deadlock.
    stopOwnerWatch();
    std::lock_guard connection(_connectionMutex);
    if (Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm()) (void)stopTunnel(**scm);
    cleanUpAfterTunnel();
}

Response TunnelManager::connect(const Caller& caller, const Request& request) {
    // Validation needs no lock: a bad request never waits behind a running connect.
    Result<std::string> text = _deps.tunnelFile(caller, request);
    if (!text) {
        _log.print("connect: " + text.error().message());
        return errorResponse(code::kBadRequest, text.error().message());
    }

    const auto now = _deps.systemNow();
    // The range is half open: midnight UTC on 1 January 2026 passes, midnight on 1 January 2100 is
    // refused. The test comes before the running tunnel is touched, so a refusal leaves that
    // tunnel up.
    if (now < kEarliestPlausibleDate || now >= kLatestPlausibleDate) {
        _log.print("connect: refused, the system clock is wildly off");
        return errorResponse(code::kClockWrong, "the system clock is wildly off");
    }

    std::lock_guard connection(_connectionMutex);
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (!scm) return errorResponse(code::kTunnelSetup, scm.error().message());

    // The old tunnel has to be down before its configuration file is overwritten and the same
    // service is started again. If it does not stop, the connect ends here with the old file and
    // owner untouched.
    if (Status err = stopTunnel(**scm))
        return errorResponse(code::kTunnelStop, "the previous connection did not stop: " + err->message());
    _tunnelUp = false;  // the new tunnel service puts back what the old one left
    if (Status err = _deps.ensureDataDir()) return errorResponse(code::kTunnelSetup, err->message());

    if (Status err = keys::writeSecretFile(fsPath(_deps.confPath), *text, keys::Durability::transient))
        return errorResponse(code::kTunnelSetup, err->message());

    Result<std::unique_ptr<sys::Service>> service = ensureTunnelService(**scm);
    if (!service) {
        _log.print("tunnel service: " + service.error().message());
        return errorResponse(code::kTunnelSetup, "could not set up the VPN: " + service.error().message());
    }
    // Set before the start, so an app that dies during the waits below is noticed: the watch
    // blocks on the connection lock and ends the tunnel once this connect returns.
    setOwner(caller.pid);

    // With three attempts, a service that keeps stopping is started, paused for, started, paused
    // for and started once more; the third stop is reported with its exit reason. A refused start
    // or a failed wait returns at once without a retry.
    for (int attempt = 1;; ) {
        // A service that is already running counts as started; the wait below confirms its state.
        if (Status err = (*service)->start(); err && !err->has(sys::ServiceError::AlreadyRunning)) {
            setOwner(0);
            _log.print("tunnel start: " + err->message());
            return errorResponse(code::kTunnelSetup, "could not start the VPN: " + err->message());
        }
        // The shorter poll is set on a copy, so waits for the service to stop keep the interval of
        // the shared clock.
        WaitClock startClock = _deps.clock;
        startClock.pollInterval = _deps.timings.startPoll;
        WaitResult waited = waitFor(**service, sys::ServiceState::Running, _deps.timings.startWait, startClock);
        if (waited.error) return failConnect(**scm, code::kTunnelTimeout, "the VPN did not start in time");
        if (waited.status.state == sys::ServiceState::Running) {
            _log.print("tunnel up (" + request.endpoint + ", for process " + std::to_string(caller.pid) + ")");
            _tunnelUp = true;
            return okResponse();
        }

        std::string reason = tunnelExitReason(waited.status);
        if (attempt == kStartAttempts) return failConnect(**scm, code::kTunnelStart, reason);
        ++attempt;
        _log.print("tunnel stopped while starting (" + reason + "), starting it again (attempt " +
                   std::to_string(attempt) + " of " + std::to_string(kStartAttempts) + ")");
        (void)stopTunnel(**scm);
        pause(_deps.timings.retryPause);
    }
}

// Called with the connection lock held. The system is put back once the service has really
// stopped; if it refuses to stop, just the file and the owner go, because a live tunnel still
// relies on its DNS and routing changes.
Response TunnelManager::failConnect(sys::ServiceManager& scm, const char* failure, const std::string& reason) {
    _log.print("tunnel did not come up: " + reason);
    if (stopTunnel(scm)) {
        deleteConf();
        setOwner(0);
    } else {
        cleanUpAfterTunnel();
    }
    return errorResponse(failure, reason);
}

Response TunnelManager::disconnect() {
    std::lock_guard connection(_connectionMutex);
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (!scm) return errorResponse(code::kTunnelStop, scm.error().message());
    Status stopped = stopTunnel(**scm);
    if (stopped) {
        // Still running: its DNS is its own to put back.
        deleteConf();
        setOwner(0);
    } else {
        cleanUpAfterTunnel();
    }
    if (stopped) {
        _log.print("disconnect: " + stopped->message());
        return errorResponse(code::kTunnelStop, stopped->message());
    }
    return okResponse();
}

// Works without the connection lock, so it can answer while a connect is waiting. The reply can be
// partial: "up" alone when there is no driver or the adapter's configuration cannot be read.
Response TunnelManager::stats() {
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (!scm) return errorResponse(code::kTunnelSetup, scm.error().message());
    Response reply = okResponse();
    if (!tunnelRunning(**scm)) {
        reply["up"] = false;
        return reply;
    }
    if (!_deps.driver) {  // nothing to ask for counters
        reply["up"] = true;
        return reply;
    }
    Result<std::unique_ptr<tunnel::Adapter>> adapter = _deps.driver->openAdapter(kTunnelName);
    if (!adapter) {
        reply["up"] = false;
        return reply;
    }
    reply["up"] = true;
    Result<tunnel::InterfaceConfig> config = (*adapter)->configuration();
    if (!config) return reply;

    std::uint64_t rx = 0, tx = 0, latest = 0;
    // Traffic is summed over the peers while the handshake is the newest one: peers with 100 and
    // 50 received bytes give an rx of 150.
    for (const tunnel::PeerConfig& peer : config->peers) {
        rx += peer.rxBytes;
        tx += peer.txBytes;
        latest = std::max(latest, peer.lastHandshake);
    }
    reply["rx"] = rx;
    reply["tx"] = tx;
    reply["handshakeMs"] = tunnel::handshakeUnixMs(latest);
    return reply;
}

// The callbacks capture this manager by pointer, so it must outlive the returned Operations.
// Forget does the same as disconnect here.
Operations TunnelManager::operations() {
    Operations ops;
    ops.connect = [this](const Caller& caller, const Request& request) { return connect(caller, request); };
    ops.disconnect = [this](const Caller&, const Request&) { return disconnect(); };
    ops.forget = [this](const Caller&, const Request&) { return disconnect(); };
    ops.stats = [this](const Caller&, const Request&) { return stats(); };
    return ops;
}

void TunnelManager::setOwner(std::uint32_t pid) {
    // The process is opened before the lock is taken, so readers of the owner do not wait for it.
    // The pid is kept only together with an open handle, which keeps the two fields consistent.
    std::unique_ptr<OwnerProcess> process = pid ? _deps.openProcess(pid) : nullptr;
    std::lock_guard lock(_ownerMutex);
    _ownerProcess = std::move(process);
    _ownerPid = _ownerProcess ? pid : 0;
}

std::uint32_t TunnelManager::owner() const {
    std::lock_guard lock(_ownerMutex);
    return _ownerPid;
}

void TunnelManager::checkOwner() {
    // Zero means nothing to do: no owner, or one that still runs.
    std::uint32_t gone = 0;
    {
        std::lock_guard lock(_ownerMutex);
        if (_ownerProcess && _ownerProcess->hasExited()) gone = _ownerPid;
    }
    if (!gone) return;

    _log.print("the app (process " + std::to_string(gone) + ") is gone: switching the VPN off");
    std::lock_guard connection(_connectionMutex);
    {
        // A connect that ran while the lock was free may have given the tunnel a new owner;
        // that tunnel is not the lost app's to end.
        std::lock_guard lock(_ownerMutex);
        // If process 4120 exited but a connect from 5200 got the lock first, the owner is now 5200
        // and its tunnel stays up.
        if (_ownerPid != gone) return;
    }
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (scm && !stopTunnel(**scm)) {
        cleanUpAfterTunnel();
    } else {
        deleteConf();
        setOwner(0);
    }
}

void TunnelManager::checkTunnel() {
    // This unlocked read spares the service manager a query in each round while no tunnel is up.
    if (!_tunnelUp) return;
    Result<std::unique_ptr<sys::ServiceManager>> scm = _deps.connectScm();
    if (!scm || tunnelRunning(**scm)) return;
    std::lock_guard connection(_connectionMutex);
    // A disconnect or a new connect may have run while the lock was free.
    if (!_tunnelUp || tunnelRunning(**scm)) return;
    std::string reason = "it is not known how";
    // The service stays registered after its process ends, so its last status still tells why it
    // stopped.
    if (Result<std::unique_ptr<sys::Service>> service = (*scm)->open(tunnelServiceName()))
        if (Result<sys::ServiceStatus> status = (*service)->queryStatus()) reason = tunnelExitReason(*status);
    _log.print("the tunnel ended on its own (" + reason + "): cleaning up after it");
    cleanUpAfterTunnel();
}

bool TunnelManager::tunnelRunning(sys::ServiceManager& scm) {
    Result<std::unique_ptr<sys::Service>> service = scm.open(tunnelServiceName());
    if (!service) return false;
    Result<sys::ServiceStatus> status = (*service)->queryStatus();
    if (!status) return false;
    return status->state == sys::ServiceState::Running || status->state == sys::ServiceState::StartPending;
}

Result<std::unique_ptr<sys::Service>> TunnelManager::ensureTunnelService(sys::ServiceManager& scm) {
    if (_deps.executablePath.empty()) return Error("the path of the service program is unknown");
    const std::string name = tunnelServiceName();

    Result<std::unique_ptr<sys::Service>> service = scm.open(name);
    if (!service) {
        // Creating is right only when the service does not exist; another failure, such as denied
        // access, is passed on.
        if (!service.error().has(sys::ServiceError::DoesNotExist)) return service.error();
        std::string commandLine = sys::joinCommandLine({_deps.executablePath, "tunnel", _deps.confPath});
        return scm.create(name, tunnelServiceConfig(commandLine));
    }

    Result<sys::ServiceConfig> current = (*service)->queryConfig();
    if (!current) return service;  // unreadable: use it as it is
    sys::ServiceConfig wanted = tunnelServiceConfig("\"" + _deps.executablePath + "\" tunnel \"" + _deps.confPath + "\"");
    // Starting from the current configuration keeps the settings not overwritten below, such as
    // the error control.
    sys::ServiceConfig updated = *current;
    updated.commandLine = wanted.commandLine;
    updated.startType = wanted.startType;
    updated.dependencies = wanted.dependencies;
    updated.displayName = wanted.displayName;
    updated.description = wanted.description;
    updated.sidType = wanted.sidType;
    if (Status err = (*service)->updateConfig(updated)) return *err;
    return service;
}

Status TunnelManager::stopTunnel(sys::ServiceManager& scm) {
    return stopService(scm, tunnelServiceName(), _deps.timings.stopWait, _deps.clock);
}

void TunnelManager::cleanUpAfterTunnel() {
    _tunnelUp = false;
    deleteConf();
    recoverSystem();
    setOwner(0);
}

void TunnelManager::deleteConf() { removeFile(_deps.confPath); }

void TunnelManager::recoverSystem() {
    if (!_deps.recoverSystem) return;
    if (Status err = _deps.recoverSystem()) _log.print("after the tunnel: " + err->message());
}

void TunnelManager::pause(std::chrono::milliseconds duration) {
    if (_deps.clock.sleep)
        _deps.clock.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void TunnelManager::startOwnerWatch() {
    std::lock_guard lock(_watchMutex);
    // A second call while the thread exists does nothing; assigning over a joinable std::thread
    // would terminate the program.
    if (_watchThread.joinable()) return;
    _watchStop = false;
    _watchThread = std::thread([this] { watchOwner(); });
}

void TunnelManager::stopOwnerWatch() {
    std::thread thread;
    {
        std::lock_guard lock(_watchMutex);
        _watchStop = true;
        // The thread is moved out under the lock but joined outside it, because watchOwner needs
        // this mutex to leave its wait. A repeated call finds nothing to join, so the destructor
        // may follow shutdown.
        thread = std::move(_watchThread);
    }
    _watchWake.notify_all();
    if (thread.joinable()) thread.join();
}

void TunnelManager::watchOwner() {
    std::unique_lock lock(_watchMutex);
    // The wait returns false when the poll time passes, which runs one round, and true once
    // stopping is requested. The lock is released during the round, so a stop can set its flag
    // meanwhile and then waits for that round to end.
    while (!_watchWake.wait_for(lock, _deps.timings.ownerPoll, [this] { return _watchStop; })) {
        lock.unlock();
        checkOwner();
        checkTunnel();
        lock.lock();
    }
}

}  // namespace halvex::svc
