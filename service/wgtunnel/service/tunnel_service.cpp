/*
 * Runs one tunnel service from start-up to exit code. The start-up steps run in order on the
 * calling thread, and the first one that fails records its error and ends start-up; a shared
 * shutdown step then undoes whatever exists by that point. After a successful start the thread
 * blocks on a mailbox, which the control handler and the interface watcher fill through callbacks.
 * Running is normally reported when the first address family is up, not when start-up returns. The
 * free functions at the end derive the tunnel name, bind the body to a service host and supply the
 * real-system options.
 */
#include "service/wgtunnel/service/tunnel_service.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "service/wgtunnel/adapter/adapter_guid.h"
#include "service/wgtunnel/conf/config.h"
#include "service/wgtunnel/firewall/firewall.h"
#include "service/wgtunnel/pitfalls/pitfalls.h"
#include "service/wgtunnel/service/configure_interface.h"
#include "service/wgtunnel/service/driver_config.h"
#include "service/wgtunnel/service/duration_text.h"
#include "service/wgtunnel/service/interface_watcher.h"
#include "service/wgtunnel/service/one_shot_timer.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/service/script.h"
#include "service/wgtunnel/service/service_error.h"
#include "service/wgtunnel/service/session_keeper.h"
#include "service/wgtunnel/system/system_info.h"

namespace halvex::tunnel {
namespace {

constexpr std::uint32_t kServiceSpecificError = sys::ServiceError::SpecificError;
constexpr int kHungShutdownStatus = 777;

// What the service waits for once started: a control request, a configured address family,
// or a failure of the interface watcher. Failures and families are bounded (2 and 4) and a
// report beyond that is dropped: only the first failure matters, and a reporter must never
// block, since it may hold the watcher's lock.
class Mailbox {
public:
    struct Control { std::uint32_t code; };
    struct Started { net::Family family; };
    struct Failure { ServiceError code; Error error; };
    using Message = std::variant<Control, Started, Failure>;

    void control(std::uint32_t code) { post(Control{code}); }
    // The count covers reports still waiting, not all ever made. With four queued a fifth is
    // dropped, but once next() takes one out there is room again.
    void started(net::Family family) {
        std::lock_guard lock(_mutex);
        if (_started == kStartedCapacity) return;
        ++_started;
        push(Started{family});
    }
    void failed(ServiceError code, const Error& error) {
        std::lock_guard lock(_mutex);
        if (_failures == kFailureCapacity) return;
        ++_failures;
        push(Failure{code, error});
    }
    // Blocks without a time limit until a message arrives, then hands messages out in posting
    // order. Reports made during start-up simply wait here until waitForEnd() begins reading.
    Message next() {
        std::unique_lock lock(_mutex);
        // The predicate is checked before sleeping as well, so a message posted earlier is not
        // missed and a spurious wake-up does not reach front() on an empty queue.
        _ready.wait(lock, [&] { return !_queue.empty(); });
        Message m = std::move(_queue.front());
        _queue.pop_front();
        // Gives back the slot that started() or failed() took. Control messages are not counted,
        // so a stop request is not dropped however many reports are queued.
        if (std::holds_alternative<Started>(m)) --_started;
        if (std::holds_alternative<Failure>(m)) --_failures;
        return m;
    }

private:
    void post(Message m) {
        std::lock_guard lock(_mutex);
        push(std::move(m));
    }
    // The caller must already hold _mutex. started() and failed() rely on this to check the limit,
    // count and queue under one lock.
    void push(Message m) {
        _queue.push_back(std::move(m));
        _ready.notify_one();
    }
    static constexpr int kStartedCapacity = 4;
    static constexpr int kFailureCapacity = 2;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<Message> _queue;
    int _started = 0, _failures = 0;
};

// One run of the service body: the start-up steps, the wait, and the shutdown step.
class TunnelRun {
public:
    TunnelRun(ServiceSession& session, const SystemSeams& seams, const TunnelServiceOptions& options)
        : _session(session), _seams(seams), _options(options) {}

    // shutdown() runs whether or not startUp() succeeded, so it has to cope with a missing log,
    // configuration, watcher or adapter.
    ServiceExit execute() {
        if (startUp()) waitForEnd();
        return shutdown();
    }

private:
    // Records a failure; always false, so a step can `return fail(...)`.
    bool fail(ServiceError code, Error error) {
        _code = code;
        _error = std::move(error);
        return false;
    }

    // Does nothing until openLog() has installed a sink, so a failure to open the log itself shows
    // up only in the exit codes.
    void log(const std::string& line) const {
        if (_log) _log(line);
    }

    bool startUp();
    bool openLog();
    bool loadConfiguration();
    void logStart();
    bool resolveEndpoints();
    bool createAdapter();
    void logDriverVersion();
    bool runScript(const std::string& command);
    void keepSession(const InterfaceConfig& running, std::uint64_t luid);
    void waitForEnd();
    ServiceExit exitCodes() const;
    ServiceExit shutdown();
    InterfaceWatcher::Dependencies watcherDependencies();

    ServiceSession& _session;
    const SystemSeams& _seams;
    const TunnelServiceOptions& _options;

    std::string _name;
    LogLine _log;
    std::shared_ptr<RingLog> _ringLog;
    Mailbox _mailbox;
    bool _runningReported = false;  // Running already sent (early, at boot under a locked database)
    bool _startupComplete = false;  // the first address family has been configured

    // Shared with the shutdown step.
    Status _error;
    ServiceError _code = ServiceError::none;
    // Declared before _watcher, which holds a raw pointer to it: members are destroyed in reverse
    // order, so the firewall outlives the watcher. shutdown() does not reset it; it goes when the
    // run object does.
    std::unique_ptr<fw::Firewall> _firewall;
    std::unique_ptr<InterfaceWatcher> _watcher;
    std::unique_ptr<SessionKeeper> _keeper;  // goes before the watcher and the adapter
    std::unique_ptr<Adapter> _adapter;
    std::optional<Config> _conf;
};

// Installs a sink without a prefix, because the tunnel name is not known yet; logStart() replaces
// it. The lambda shares ownership of the ring, so copies of _log given to other objects stay
// usable after this run is gone.
bool TunnelRun::openLog() {
    auto ring = RingLog::open(_options.logFolder / "log.bin");
    if (!ring) return fail(ServiceError::logFile, ring.error());
    _ringLog = std::move(*ring);
    std::shared_ptr<RingLog> ringLog = _ringLog;
    _log = [ringLog](const std::string& line) { ringLog->write(line); };
    return true;
}

// An encrypted file passes the name check but is refused before loading. _name is already set by
// then.
bool TunnelRun::loadConfiguration() {
    auto name = tunnelNameFromPath(_options.path);
    if (!name) return fail(ServiceError::loadConfiguration, name.error());
    _name = *name;
    if (_options.path.filename().string().ends_with(".conf.dpapi"))
        return fail(ServiceError::loadConfiguration, Error("encrypted configuration files are not supported"));
    auto conf = loadConfig(_options.path, _name);
    if (!conf) return fail(ServiceError::loadConfiguration, conf.error());
    _conf = std::move(*conf);
    return true;
}

// Needs _name, so it follows loadConfiguration(). Copies of _log made from here on carry the
// prefix, which is why the watcher and the session keeper are set up later.
void TunnelRun::logStart() {
    std::shared_ptr<RingLog> ringLog = _ringLog;
    std::string prefix = "[" + _name + "] ";
    _log = [ringLog, prefix](const std::string& line) { ringLog->write(prefix + line); };
    if (_seams.driver)
        _seams.driver->setLogHandler(
            [ringLog, prefix](DriverLogLevel, std::uint64_t, const std::string& text) { ringLog->write(prefix + text); });
    log(std::string("Starting") + (_session.startedAtBoot() ? " at boot" : "") + " WireGuard/" + _options.version +
        " (" + _options.systemText() + ")");
}

// Replaces each host name with an address in _conf itself, so the driver configuration and the
// pitfall checks built from it later see plain addresses. It runs before the adapter exists and
// before enableFirewall(), so the lookups do not depend on the tunnel. A single failed or empty
// lookup ends start-up.
bool TunnelRun::resolveEndpoints() {
    log("Resolving DNS names");
    for (Peer& peer : _conf->peers) {
        if (!peer.endpoint || peer.endpoint->ip()) continue;
        auto addresses = _seams.resolver->resolve(peer.endpoint->host);
        if (!addresses) return fail(ServiceError::dnsLookup, addresses.error());
        if (addresses->empty())
            return fail(ServiceError::dnsLookup, Error("no addresses for " + peer.endpoint->host));
        // An IPv4 address when there is one: it works on more networks.
        net::IpAddress chosen = addresses->front();
        // Takes the first IPv4 entry, or the resolver's first address if there is none. For a list
        // of IPv6, IPv4, IPv4 the second entry is chosen.
        for (const net::IpAddress& a : *addresses)
            if (a.is4()) {
                chosen = a;
                break;
            }
        peer.endpoint->host = chosen.toString();
    }
    return true;
}

bool TunnelRun::createAdapter() {
    log("Creating network adapter");
    auto requested = adapter::requestedAdapterGuid(_name);
    if (!requested) return fail(ServiceError::createAdapter, Error::prefixed("Error creating adapter", requested.error()));
    std::optional<AdapterGuid> guid;
    // The result wraps an optional: success without a value means no particular GUID was
    // requested, and guid stays empty for the driver call.
    if (*requested) {
        const adapter::Guid& g = **requested;
        guid = AdapterGuid{g.data1, g.data2, g.data3, g.data4};
    }
    const bool atBoot = _session.startedAtBoot();
    // Retries are for boot only. With the default 15 attempts and a 1000 ms pause before each one
    // but the first, the pauses add up to at most 14 seconds. The boot count must be at least 1,
    // since the code after the loop dereferences last.
    const int attempts = atBoot ? _options.timings.adapterAttempts : 1;
    Status last;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            _options.sleep(_options.timings.adapterRetryPause);
            log("Retrying adapter creation after failure because system just booted (T+" +
                durationText(_options.sinceBoot()) + "): " + last->message());
        }
        auto created = _seams.driver->createAdapter(_name, "WireGuard", guid);
        if (created) {
            _adapter = std::move(*created);
            return true;
        }
        last = created.error();
    }
    return fail(ServiceError::createAdapter, Error::prefixed("Error creating adapter", *last));
}

// Informational only: a missing version does not stop the start. The major number sits in the
// upper 16 bits and the minor in the lower, so 0x00010002 is logged as 1.2.
void TunnelRun::logDriverVersion() {
    auto version = _seams.driver->runningVersion();
    if (version && *version != 0)
        log("Using WireGuardNT/" + std::to_string(*version >> 16) + "." + std::to_string(*version & 0xFFFF));
    else
        log("Warning: unable to determine driver version: " +
            (version ? std::string("the driver reports none") : version.error().message()));
}

bool TunnelRun::runScript(const std::string& command) {
    Status err = runScriptCommand(command, _name, {*_seams.settings, *_seams.scripts, _log});
    if (err) return fail(ServiceError::runScript, *err);
    return true;
}

// Call after _firewall has been created and logStart() has run, because the firewall pointer and
// the log sink are taken as they are at this moment.
InterfaceWatcher::Dependencies TunnelRun::watcherDependencies() {
    InterfaceWatcher::Dependencies d;
    d.network = _seams.network;
    d.events = _seams.events;
    d.dns = _seams.dns;
    d.firewall = _firewall.get();
    d.log = _log;
    d.startedAtBoot = _session.startedAtBoot();
    d.sinceBoot = _options.sinceBoot;
    d.sleep = _options.sleep;
    d.retryPause = _options.timings.configRetryPause;
    d.interfaceWait = _options.timings.interfaceWait;
    if (_seams.pitfalls) {
        auto system = _seams.pitfalls;
        auto log = _log;
        auto start = _options.startTask;
        // Captures copies instead of this, because nobody waits for the check and it may still be
        // running when the run has ended.
        d.dynamicPitfalls = [system, log, start](net::Family family, const Config& conf, std::uint64_t luid) {
            std::vector<net::IpAddress> endpoints;
            for (const Peer& peer : conf.peers)
                if (peer.endpoint && peer.endpoint->ip()) endpoints.push_back(*peer.endpoint->ip());
            pitfalls::evaluateDynamicPitfalls(system, log, family, std::move(endpoints), luid, start);
        };
    }
    // These callbacks use this run's mailbox, so the watcher must not report after the run is
    // destroyed. They only queue a message; the thread in waitForEnd() acts on it.
    d.started = [this](net::Family family) { _mailbox.started(family); };
    d.failed = [this](ServiceError code, const Error& error) { _mailbox.failed(code, error); };
    return d;
}

// The order of the steps matters, since later ones use what earlier ones leave in the members. On
// false, _code and _error describe the failed step and the mailbox is not read.
bool TunnelRun::startUp() {
    _session.reportStatus(sys::ServiceState::StartPending, false);
    if (!openLog() || !loadConfiguration()) return false;
    logStart();

    // Reported before the lookups and adapter retries, which can take long. The flag is remembered
    // so that the report at the end of start-up does not fall back to StartPending.
    if (_session.startedAtBoot()) {
        if (auto lock = _session.databaseLock()) {
            log("SCM locked for " + durationText(lock->age) + " by " + lock->owner + ", marking service as started");
            _session.reportStatus(sys::ServiceState::Running, false);
            _runningReported = true;
        }
    }
    if (_seams.pitfalls) pitfalls::evaluateStaticPitfalls(_seams.pitfalls, _log, _options.startTask);

    _firewall = std::make_unique<fw::Firewall>(*_seams.filterEngine);
    log("Watching network interfaces");
    // Started before createAdapter(), so the watcher is already in place when the adapter's
    // interfaces appear. It learns which adapter to handle later, through configure().
    auto watcher = InterfaceWatcher::watch(watcherDependencies());
    if (!watcher) return fail(ServiceError::setNetConfig, watcher.error());
    _watcher = std::move(*watcher);

    if (!resolveEndpoints() || !createAdapter()) return false;
    const std::uint64_t luid = _adapter->luid();
    logDriverVersion();
    if (Status err = _adapter->setLogging(true))
        return fail(ServiceError::createAdapter, Error::prefixed("Error enabling adapter logging", *err));

    if (!runScript(_conf->iface.preUp)) return false;
    if (Status err = enableFirewall(*_conf, luid, *_firewall, _log)) return fail(ServiceError::firewall, *err);

    log("Dropping privileges");
    // Adapter creation, the preUp script and the firewall come before the drop; postUp, preDown
    // and postDown come after it. Moving a step across this line changes the privileges it runs
    // with.
    if (Status err = _seams.privileges->dropPrivileges()) return fail(ServiceError::dropPrivileges, *err);

    log("Setting interface configuration");
    auto block = toDriverConfig(*_conf);
    if (!block) return fail(ServiceError::deviceSetConfig, block.error());
    // The driver gets its keys and peers before the adapter goes up, so the interface is not up
    // without a configuration.
    if (Status err = _adapter->setConfiguration(*block)) return fail(ServiceError::deviceSetConfig, *err);
    if (Status err = _adapter->setState(AdapterState::up)) return fail(ServiceError::deviceBringUp, *err);

    _watcher->configure(*_adapter, *_conf, luid);
    keepSession(*block, luid);
    if (!runScript(_conf->iface.postUp)) return false;

    // Installed before the status below first passes true, so a control arriving after that report
    // has a handler to go to.
    _session.setControlHandler([this](std::uint32_t code) { _mailbox.control(code); });
    _session.reportStatus(_runningReported ? sys::ServiceState::Running : sys::ServiceState::StartPending, true);
    return true;
}

// The keeper changes the adapter through the watcher, not directly, and holds a raw pointer to it.
// It must therefore be started after the watcher and destroyed before it.
void TunnelRun::keepSession(const InterfaceConfig& running, std::uint64_t luid) {
    SessionKeeper::Dependencies d;
    d.events = _seams.events;
    d.luid = luid;
    d.running = running;
    InterfaceWatcher* watcher = _watcher.get();
    d.apply = [watcher](const InterfaceConfig& change) { return watcher->updateAdapter(change); };
    d.bootClock = _options.sinceBoot;
    d.log = _log;
    d.timings = _options.timings.session;
    _keeper = SessionKeeper::start(std::move(d));
}

void TunnelRun::waitForEnd() {
    for (;;) {
        Mailbox::Message message = _mailbox.next();
        if (auto* control = std::get_if<Mailbox::Control>(&message)) {
            if (control->code == ServiceControlCode::Stop || control->code == ServiceControlCode::Shutdown) return;
            if (control->code == ServiceControlCode::Interrogate) continue;  // the host answers it
            log("Unexpected service control request #" + std::to_string(control->code));
        } else if (std::holds_alternative<Mailbox::Started>(message)) {
            // The watcher can report more than one family. If IPv4 comes first and IPv6 follows,
            // Running is reported for IPv4 and the second message is ignored.
            if (_startupComplete) continue;
            _session.reportStatus(sys::ServiceState::Running, true);
            _runningReported = _startupComplete = true;
            log("Startup complete");
        } else {
            auto& failure = std::get<Mailbox::Failure>(message);
            // Returning at once keeps the first failure as the cause; a second one left in the
            // queue cannot overwrite it.
            fail(failure.code, failure.error);
            return;
        }
    }
}

// An operating-system error number takes precedence over the service's own code. An error carrying
// OS code 5 gives {5, 0}; one without an OS code gives kServiceSpecificError and the value of
// _code. A normal stop gives the default result.
ServiceExit TunnelRun::exitCodes() const {
    if (_error)
        if (auto osCode = _error->firstOsCode(); osCode && *osCode != 0) return {*osCode, 0};
    if (_code != ServiceError::none) return {kServiceSpecificError, static_cast<std::uint32_t>(_code)};
    return {};
}

ServiceExit TunnelRun::shutdown() {
    // Taken before the scripts run: a failing preDown sets _error below, which must not turn a
    // requested stop into a failed exit.
    const ServiceExit codes = exitCodes();
    if (_code != ServiceError::none && _error)
        log(serviceErrorText(_code) + ": " + _error->message());
    else if (_code != ServiceError::none)
        log(serviceErrorText(_code));
    else if (_error)
        log(_error->message());

    _session.reportStatus(sys::ServiceState::StopPending, false);
    OneShotTimer watchdog([this] {
        log("Failed to shutdown after 30 seconds. Probably dead locked. Printing stack and killing.");
        for (const std::string& line : _options.threadDump())
            if (line.find_first_not_of(" \t") != std::string::npos) log(line);
        _options.abortProcess();
    });
    // Armed before the first step that can hang, so the time preDown takes counts towards the
    // limit too.
    watchdog.arm(_options.timings.shutdownLimit);

    // Remembered now because _adapter is already gone when the postDown condition is tested.
    const bool bothExist = _adapter && _conf;
    // preDown runs only after a clean run. If it fails, _error is set, so postDown is skipped
    // while the teardown between them still happens.
    if (!_error && _code == ServiceError::none && bothExist) {
        Status err = runScriptCommand(_conf->iface.preDown, _name, {*_seams.settings, *_seams.scripts, _log});
        if (err) _error = err;
    }
    // Keeper, then watcher, then adapter: the keeper calls into the watcher, and the watcher was
    // configured with the adapter, so each user goes before what it uses.
    _keeper.reset();
    if (_watcher) _watcher->destroy();
    _adapter.reset();
    if (!_error && _code == ServiceError::none && bothExist)
        runScriptCommand(_conf->iface.postDown, _name, {*_seams.settings, *_seams.scripts, _log});

    watchdog.stop();
    log("Shutting down");
    // The driver object belongs to the caller and can outlive this run; an empty handler makes it
    // let go of the ring log.
    if (_seams.driver) _seams.driver->setLogHandler({});
    return codes;
}

}  // namespace

// Only the file name counts and the suffix match is case-sensitive: "home.conf" and
// "home.conf.dpapi" both give "home", while "home.CONF" is an error.
Result<std::string> tunnelNameFromPath(const std::filesystem::path& path) {
    std::string file = path.filename().string();
    std::string name;
    if (file.ends_with(".conf.dpapi"))
        name = file.substr(0, file.size() - std::string_view(".conf.dpapi").size());
    else if (file.ends_with(".conf"))
        name = file.substr(0, file.size() - std::string_view(".conf").size());
    else
        return Error("Path must end in either .conf.dpapi or .conf");
    if (!isValidTunnelName(name)) return Error("Tunnel name is not valid");
    return name;
}

ServiceExit executeTunnelService(ServiceSession& session, const SystemSeams& seams, const TunnelServiceOptions& options) {
    TunnelRun run(session, seams, options);
    return run.execute();
}

// A bad path is returned as an error before the host is involved. The body captures by reference,
// so the host must be finished with it when run() returns.
Status runTunnelService(const SystemSeams& seams, const TunnelServiceOptions& options) {
    auto name = tunnelNameFromPath(options.path);
    if (!name) return name.error();
    return seams.host->run("WireGuardTunnel$" + *name,
                           [&](ServiceSession& session) { return executeTunnelService(session, seams, options); });
}

TunnelServiceOptions systemTunnelServiceOptions(std::filesystem::path path, std::string version) {
    TunnelServiceOptions o;
    // Must be read before path is moved from on the next line.
    o.logFolder = path.parent_path();
    o.path = std::move(path);
    o.version = std::move(version);
    o.sinceBoot = timeSinceBoot;
    o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    o.systemText = [] { return osVersionText() + "; " + processorArchitecture(); };
    o.threadDump = threadDump;
    o.abortProcess = [] { endProcess(kHungShutdownStatus); };
    o.startTask = pitfalls::runOnOwnThread;
    return o;
}

}  // namespace halvex::tunnel
