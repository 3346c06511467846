/*
 * Plays the tunnel driver in memory for tests. The driver owns one record per adapter name, and a
 * handle keeps just the name and looks the record up again at each call, so several handles share
 * the same data and one may outlive its record. The records are guarded by the driver's single
 * mutex, which is not recursive. Creating an adapter and the handles' setters first use up a
 * failure planned with failNext. Handles keep a reference to the driver, so it must outlive them.
 */
#include "service/wgtunnel/driver/tests/fake_driver.h"

#include <algorithm>

namespace halvex::tunnel::testing {

// ERROR_FILE_NOT_FOUND, what the library reports for a missing adapter.
constexpr std::uint32_t kNotFound = 2;
// ERROR_ALREADY_EXISTS
constexpr std::uint32_t kAlreadyExists = 183;

// A handle to one named record. The created flag separates the handle that made the adapter, whose
// end removes it, from those opened by name, whose end just lowers the count of open handles.
class FakeAdapter final : public Adapter {
public:
    FakeAdapter(FakeDriver& driver, std::string name, bool created)
        : _driver(driver), _name(std::move(name)), _created(created) {}
    // Takes the driver's mutex, so a handle must not be destroyed by code that already holds it.
    ~FakeAdapter() override {
        std::lock_guard lock(_driver._mutex);
        --_driver._open;
        if (_created) _driver._adapters.erase(_name);
    }

    std::uint64_t luid() const override {
        std::lock_guard lock(_driver._mutex);
        auto it = _driver._adapters.find(_name);
        // 0 stands for a record that is gone; real ones are numbered from 1.
        return it == _driver._adapters.end() ? 0 : it->second.record.luid;
    }

    Status setLogging(bool on) override {
        return with("setLogging", [&](FakeDriver::Entry& e) -> Status {
            e.record.logging = on;
            return {};
        });
    }

    Status setConfiguration(const InterfaceConfig& config) override {
        return with("setConfiguration", [&](FakeDriver::Entry& e) -> Status {
            // The change is kept as it was passed, flags included, before it is applied, so a test
            // can check both the request and its outcome.
            e.record.changes.push_back(config);
            InterfaceConfig& current = e.record.config;
            if (config.hasPrivateKey) current.privateKey = config.privateKey;
            if (config.hasListenPort) current.listenPort = config.listenPort;
            // Clearing comes before the loop, so the peers of this change start from an empty
            // list. An updateOnly peer then finds no match and is dropped.
            if (config.replacePeers) current.peers.clear();
            for (const PeerConfig& peer : config.peers) {
                // The public key identifies a peer. A known peer is removed or merged, an unknown
                // one is added, and removing or only updating an unknown one does nothing and
                // still succeeds.
                auto same = std::find_if(current.peers.begin(), current.peers.end(),
                                         [&](const PeerConfig& p) { return p.publicKey == peer.publicKey; });
                if (peer.remove) {
                    if (same != current.peers.end()) current.peers.erase(same);
                } else if (same != current.peers.end()) {
                    merge(*same, peer);
                } else if (!peer.updateOnly) {
                    current.peers.push_back(peer);
                }
            }
            return {};
        });
    }

    // What a change of an existing peer sets: only the fields its flags name.
    static void merge(PeerConfig& peer, const PeerConfig& change) {
        if (change.hasPresharedKey) peer.presharedKey = change.presharedKey;
        if (change.hasKeepalive) peer.persistentKeepalive = change.persistentKeepalive;
        if (change.hasEndpoint) peer.endpoint = change.endpoint;
        if (change.replaceAllowedIps) peer.allowedIps.clear();
        // After replaceAllowedIps the list holds exactly the prefixes of the change; without it
        // they follow the old ones.
        peer.allowedIps.insert(peer.allowedIps.end(), change.allowedIps.begin(), change.allowedIps.end());
    }

    Result<InterfaceConfig> configuration() override {
        std::lock_guard lock(_driver._mutex);
        auto it = _driver._adapters.find(_name);
        if (it == _driver._adapters.end()) return Error("adapter is gone", kNotFound);
        // Just reads of the configuration fail this way; state() and the setters ignore
        // readFailure.
        if (it->second.readFailure) return Error("configuration read failed", it->second.readFailure);
        return it->second.record.config;
    }

    Status setState(AdapterState state) override {
        return with("setState", [&](FakeDriver::Entry& e) -> Status {
            e.record.state = state;
            return {};
        });
    }

    Result<AdapterState> state() override {
        std::lock_guard lock(_driver._mutex);
        auto it = _driver._adapters.find(_name);
        if (it == _driver._adapters.end()) return Error("adapter is gone", kNotFound);
        return it->second.record.state;
    }

private:
    // Common path of the setters: lock, planned failure, lookup, change. The planned failure comes
    // first, so it is used up even if the adapter is gone. The change runs with the mutex held and
    // must not call a method that locks it again.
    template <typename F>
    Status with(const char* operation, F change) {
        std::lock_guard lock(_driver._mutex);
        if (Status err = _driver.plannedFailure(operation)) return err;
        auto it = _driver._adapters.find(_name);
        if (it == _driver._adapters.end()) return Error("adapter is gone", kNotFound);
        return change(it->second);
    }

    FakeDriver& _driver;
    std::string _name;
    bool _created;
};

// For a name already present this replaces the configuration, sets the state to up and gives a new
// LUID, but keeps the recorded changes. No handle is counted, since none is made.
void FakeDriver::addAdapter(const std::string& name, InterfaceConfig config) {
    std::lock_guard lock(_mutex);
    Entry& e = _adapters[name];
    e.record.config = std::move(config);
    e.record.state = AdapterState::up;
    e.record.luid = _nextLuid++;
}

void FakeDriver::failConfigurationReads(const std::string& name, std::uint32_t osCode) {
    std::lock_guard lock(_mutex);
    // Add the adapter first: indexing the map creates a missing entry, which would then count as
    // an existing adapter.
    _adapters[name].readFailure = osCode;
}

bool FakeDriver::hasAdapter(const std::string& name) const {
    std::lock_guard lock(_mutex);
    return _adapters.count(name) > 0;
}

// Returns a copy, so the test can read it without the lock, but it does not follow later changes.
// An unknown name gives a default record: down, with LUID 0.
FakeDriver::AdapterRecord FakeDriver::adapter(const std::string& name) const {
    std::lock_guard lock(_mutex);
    auto it = _adapters.find(name);
    return it == _adapters.end() ? AdapterRecord{} : it->second.record;
}

int FakeDriver::openHandles() const {
    std::lock_guard lock(_mutex);
    return _open;
}

Result<std::unique_ptr<Adapter>> FakeDriver::createAdapter(const std::string& name, const std::string&,
                                                           const std::optional<AdapterGuid>&) {
    // Kept outside the locked block because onCreate needs it after the mutex is released. The
    // callback may therefore call methods such as adapter(name), which would otherwise deadlock.
    std::uint64_t luid = 0;
    {
        std::lock_guard lock(_mutex);
        if (Status err = plannedFailure("createAdapter")) return *err;
        if (_adapters.count(name)) return Error("adapter exists", kAlreadyExists);
        Entry& e = _adapters[name];
        luid = e.record.luid = _nextLuid++;
        ++_open;
    }
    if (onCreate) onCreate(name, luid);
    return std::unique_ptr<Adapter>(std::make_unique<FakeAdapter>(*this, name, true));
}

void FakeDriver::failNext(const std::string& operation, const Error& error, int times) {
    std::lock_guard lock(_mutex);
    // One entry is queued per failing call: with times = 2 the next two calls fail and the third
    // goes through.
    for (int i = 0; i < times; ++i) _failures[operation].push_back(error);
}

void FakeDriver::forceState(const std::string& name, AdapterState state) {
    std::lock_guard lock(_mutex);
    _adapters[name].record.state = state;
}

Status FakeDriver::plannedFailure(const std::string& operation) {
    auto it = _failures.find(operation);
    if (it == _failures.end() || it->second.empty()) return {};
    // Copied before the erase, which destroys the queued element. Taking from the front makes
    // failures come out in the order they were planned.
    Error error = it->second.front();
    it->second.erase(it->second.begin());
    return error;
}

Result<std::unique_ptr<Adapter>> FakeDriver::openAdapter(const std::string& name) {
    std::lock_guard lock(_mutex);
    if (!_adapters.count(name)) return Error("no such adapter", kNotFound);
    ++_open;
    // Building the handle under the lock works because its constructor does not take the mutex;
    // its destructor does.
    return std::unique_ptr<Adapter>(std::make_unique<FakeAdapter>(*this, name, false));
}

void FakeDriver::setLogHandler(DriverLogHandler handler) {
    std::lock_guard lock(_mutex);
    _log = std::move(handler);
}

Status FakeDriver::deleteDriver() {
    std::lock_guard lock(_mutex);
    deleted = true;
    return {};
}

}  // namespace halvex::tunnel::testing
