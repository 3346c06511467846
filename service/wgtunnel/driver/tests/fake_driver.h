#pragma once
// An in-memory driver: adapters by name, each with a configuration the test can set,
// including the live counters a real driver would report.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/wgtunnel/driver/driver.h"

namespace halvex::tunnel::testing {

class FakeDriver : public Driver {
public:
    struct AdapterRecord {
        InterfaceConfig config;
        std::vector<InterfaceConfig> changes;  // every setConfiguration, in order
        AdapterState state = AdapterState::down;
        bool logging = false;
        std::uint64_t luid = 0;
    };

    // Test set-up: an adapter made by someone else (a running tunnel).
    void addAdapter(const std::string& name, InterfaceConfig config);
    // Reads of that adapter's configuration fail with this OS code from now on (0: they work).
    void failConfigurationReads(const std::string& name, std::uint32_t osCode);
    bool hasAdapter(const std::string& name) const;
    AdapterRecord adapter(const std::string& name) const;
    // Adapters opened and not closed yet.
    int openHandles() const;
    // The next `times` calls of `operation` ("createAdapter", "setLogging", "setConfiguration",
    // "setState") fail with `error`.
    void failNext(const std::string& operation, const Error& error, int times = 1);
    // The state the adapter reports from now on, as if the system had changed it.
    void forceState(const std::string& name, AdapterState state);
    // Runs after an adapter has been created (name, LUID), outside the driver's lock.
    std::function<void(const std::string&, std::uint64_t)> onCreate;

    Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name, const std::string& tunnelType,
                                                   const std::optional<AdapterGuid>& requestedGuid) override;
    Result<std::unique_ptr<Adapter>> openAdapter(const std::string& name) override;
    Result<std::uint32_t> runningVersion() override { return version; }
    void setLogHandler(DriverLogHandler handler) override;
    Status deleteDriver() override;

    std::uint32_t version = 0x0001'0002;
    bool deleted = false;

private:
    friend class FakeAdapter;
    struct Entry {
        AdapterRecord record;
        std::uint32_t readFailure = 0;
    };
    // Under _mutex: the planned failure of `operation`, if one is due.
    Status plannedFailure(const std::string& operation);
    std::map<std::string, std::vector<Error>> _failures;
    mutable std::mutex _mutex;
    std::map<std::string, Entry> _adapters;
    DriverLogHandler _log;
    std::uint64_t _nextLuid = 1;
    int _open = 0;
};

}  // namespace halvex::tunnel::testing
