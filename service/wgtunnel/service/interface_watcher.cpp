/*
 * Turns interface notifications into per-family setup of the tunnel adapter. watch() registers
 * before the adapter is known, so early "added" events are stored until configure() supplies the
 * LUID and replays them; later ones go straight to setup(). A LUID of 0 means not configured yet
 * or already destroyed. configure() also arms a watchdog that reports a failure unless some
 * family's setup stops it in time. destroy() unregisters first and then clears the network state.
 */
#include "service/wgtunnel/service/interface_watcher.h"

#include "service/wgtunnel/service/driver_config.h"
#include "service/wgtunnel/service/mtu_monitor.h"

namespace halvex::tunnel {
namespace {

constexpr net::Family kFamilies[] = {net::Family::v4, net::Family::v6};

const char* familyName(net::Family family) { return family == net::Family::v4 ? "v4" : "v6"; }

}  // namespace

// The watchdog's action runs on the timer's thread and uses _deps, which is declared before the
// timer and so outlives it.
InterfaceWatcher::InterfaceWatcher(Dependencies deps)
    : _deps(std::move(deps)), _watchdog([this] {
          _deps.failed(ServiceError::createAdapter, Error("TCP/IP interface for adapter did not appear after one minute"));
      }) {}

InterfaceWatcher::~InterfaceWatcher() { destroy(); }

Result<std::unique_ptr<InterfaceWatcher>> InterfaceWatcher::watch(Dependencies deps) {
    std::unique_ptr<InterfaceWatcher> watcher(new InterfaceWatcher(std::move(deps)));
    InterfaceWatcher* self = watcher.get();
    auto registration = self->_deps.events->watchInterfaces([self](const InterfaceEvent& e) { self->onInterface(e); });
    if (!registration) return Error::prefixed("unable to register interface change callback", registration.error());
    // Notifications can arrive as soon as the registration exists, so the handle is stored under
    // the mutex they use.
    std::lock_guard lock(self->_setupMutex);
    self->_interfaceChangeCallback = std::move(*registration);
    return watcher;
}

void InterfaceWatcher::onInterface(const InterfaceEvent& event) {
    if (event.change == InterfaceChange::deleted) return onDeleted(event);
    if (event.change != InterfaceChange::added) return;
    std::lock_guard lock(_setupMutex);
    // The LUID is not known yet, so any adapter's event is kept; configure() picks out the
    // matching ones.
    if (_luid == 0) {
        _storedEvents.push_back(event);
        return;
    }
    if (event.luid != _luid) return;
    setup(event.family);
    reinitializeIfDown();
}

// The adapter's interface went away while the tunnel runs (on Linux: its wireguard-go ended):
// nothing carries the tunnel's traffic any more, so the service stops, once.
void InterfaceWatcher::onDeleted(const InterfaceEvent& event) {
    {
        std::lock_guard lock(_setupMutex);
        // _adapterGone makes a second event, such as the one for the other family, return here
        // without another report.
        if (_luid == 0 || event.luid != _luid || _adapterGone) return;
        _adapterGone = true;
    }
    _deps.failed(ServiceError::createAdapter, Error("the network adapter disappeared"));
}

// An interface that comes back (after a driver or system hiccup) may bring the adapter back
// down and without its peers.
void InterfaceWatcher::reinitializeIfDown() {
    // Runs with _setupMutex held by onInterface(). An unreadable state counts as not down, and
    // errors below are only logged.
    auto state = _adapter->state();
    if (!state || *state != AdapterState::down) return;
    _deps.log("Reinitializing adapter configuration");
    if (Status err = _adapter->setConfiguration(*_driverConfig))
        _deps.log(serviceErrorText(ServiceError::deviceSetConfig) + ": " + err->message());
    if (Status err = _adapter->setState(AdapterState::up))
        _deps.log(serviceErrorText(ServiceError::deviceBringUp) + ": " + err->message());
}

void InterfaceWatcher::configure(Adapter& adapter, const Config& conf, std::uint64_t luid) {
    std::lock_guard lock(_setupMutex);
    // Armed before the replay below, because setup() stops it. Armed afterwards, it would fire
    // although an interface had already been found.
    _watchdog.arm(_deps.interfaceWait);
    // Only the address is kept, so the adapter must outlive the watcher's use of it.
    _adapter = &adapter;
    _conf = conf;
    auto driverConfig = toDriverConfig(conf);
    _driverConfig = driverConfig ? *driverConfig : InterfaceConfig{};
    _luid = luid;
    for (const InterfaceEvent& event : _storedEvents)
        if (event.luid == luid) setup(event.family);
    _storedEvents.clear();
}

Status InterfaceWatcher::updateAdapter(const InterfaceConfig& change) {
    std::lock_guard lock(_setupMutex);
    if (!_adapter || _luid == 0 || _adapterGone) return Error("the adapter is not running");
    return _adapter->setConfiguration(change);
}

InterfaceSetup InterfaceWatcher::interfaceSetup() const {
    // Filled by position, so the order must match the fields of InterfaceSetup. bootAttempts is
    // left at its default.
    return {*_deps.network, *_deps.dns, _deps.log, _deps.startedAtBoot, _deps.sinceBoot, _deps.sleep, _deps.retryPause};
}

void InterfaceWatcher::setup(net::Family family) {
    // The first family to appear ends the wait; the watchdog does not check for the second.
    _watchdog.stop();
    auto& followers = family == net::Family::v4 ? _changeCallbacks4 : _changeCallbacks6;
    // An interface can be added again. Dropping the old registrations first keeps a single MTU
    // follower per family.
    followers.clear();

    // The monitor applies its MTU before configureInterface() runs, which leaves the MTU alone
    // when the configured one is 0.
    if (_conf->iface.mtu == 0) {
        _deps.log(std::string("Monitoring MTU of default ") + familyName(family) + " routes");
        auto registrations = monitorMTU(family, _luid, _deps.network, *_deps.events);
        if (!registrations) {
            _deps.failed(ServiceError::monitorMTUChanges, registrations.error());
            return;
        }
        followers = std::move(*registrations);
    }

    _deps.log(std::string("Setting device ") + familyName(family) + " addresses");
    if (Status err = configureInterface(family, *_conf, _luid, interfaceSetup())) {
        _deps.failed(ServiceError::setNetConfig, *err);
        return;
    }
    if (_deps.dynamicPitfalls) _deps.dynamicPitfalls(family, *_conf, _luid);
    _deps.started(family);
}

void InterfaceWatcher::destroy() {
    std::unique_ptr<Registration> interfaceCallback;
    // Declared ahead of the second lock, so registrations collected under it are destroyed after
    // the mutex is released.
    std::vector<std::unique_ptr<Registration>> followers;
    std::uint64_t luid = 0;
    auto takeFollowers = [&] {
        for (auto* list : {&_changeCallbacks4, &_changeCallbacks6})
            for (auto& r : *list) followers.push_back(std::move(r));
        _changeCallbacks4.clear();
        _changeCallbacks6.clear();
    };
    {
        std::lock_guard lock(_setupMutex);
        _watchdog.stop();
        interfaceCallback = std::move(_interfaceChangeCallback);
        takeFollowers();
        luid = _luid;
    }
    // Unregistering waits for running callbacks, which may be waiting for the mutex.
    interfaceCallback.reset();
    followers.clear();

    std::lock_guard lock(_setupMutex);
    takeFollowers();  // a notification that ran meanwhile may have started new ones
    // A repeated call finds a LUID of 0 and skips the network cleanup.
    if (luid != 0 && luid == _luid) {
        for (net::Family family : kFamilies) {
            // Results are ignored here, so one failed removal does not keep the others from being
            // tried.
            _deps.network->setRoutes(luid, family, {});
            _deps.network->setAddresses(luid, family, {});
            _deps.dns->clearDns(luid, family);
        }
        _luid = 0;
    }
    if (_deps.firewall) _deps.firewall->disable();
}

}  // namespace halvex::tunnel
