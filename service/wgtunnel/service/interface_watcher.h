#pragma once
// Waits for the tunnel adapter's IP interfaces to appear and configures each family as it
// comes; reports every configured family and every failure to the service.
//
// Locking: one mutex orders the interface notifications, configure() and destroy().
// destroy() unregisters the notifications outside that mutex, so it never waits for a
// notification that is itself waiting for the mutex.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/conf/config.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/firewall/firewall.h"
#include "service/wgtunnel/service/configure_interface.h"
#include "service/wgtunnel/service/one_shot_timer.h"
#include "service/wgtunnel/service/service_error.h"
#include "service/wgtunnel/system/network.h"

namespace halvex::tunnel {

class InterfaceWatcher {
public:
    struct Dependencies {
        std::shared_ptr<NetworkConfig> network;
        std::shared_ptr<NetworkEvents> events;
        std::shared_ptr<DnsConfig> dns;
        fw::Firewall* firewall = nullptr;  // switched off by destroy()
        LogLine log;
        bool startedAtBoot = false;
        std::function<std::chrono::milliseconds()> sinceBoot;
        std::function<void(std::chrono::milliseconds)> sleep;
        std::chrono::milliseconds retryPause{1000};
        std::chrono::milliseconds interfaceWait{60000};  // for the first IP interface after configure()
        // Started once per configured family (the routing-loop warning).
        std::function<void(net::Family, const Config&, std::uint64_t luid)> dynamicPitfalls;
        // Where the watcher reports; called with the watcher's mutex held, so they must not block.
        std::function<void(net::Family)> started;
        std::function<void(ServiceError, const Error&)> failed;
    };

    // Registers for interface notifications. Error: "unable to register interface change callback: …".
    static Result<std::unique_ptr<InterfaceWatcher>> watch(Dependencies deps);
    ~InterfaceWatcher();

    // From now on interfaces of `luid` are configured with `conf`, including those seen before.
    void configure(Adapter& adapter, const Config& conf, std::uint64_t luid);
    // Hands the configured adapter a change of its driver configuration, ordered with the
    // watcher's own uses of the adapter. An error before configure(), after destroy() and
    // once the adapter has gone.
    Status updateAdapter(const InterfaceConfig& change);
    // Unregisters everything, removes routes, addresses and DNS of both families and
    // switches the kill switch off. Safe to call more than once.
    void destroy();

private:
    explicit InterfaceWatcher(Dependencies deps);
    void onInterface(const InterfaceEvent& event);
    void onDeleted(const InterfaceEvent& event);
    void setup(net::Family family);
    void reinitializeIfDown();
    bool _adapterGone = false;  // under _setupMutex
    InterfaceSetup interfaceSetup() const;

    Dependencies _deps;
    std::mutex _setupMutex;
    OneShotTimer _watchdog;
    std::unique_ptr<Registration> _interfaceChangeCallback;
    std::vector<std::unique_ptr<Registration>> _changeCallbacks4, _changeCallbacks6;
    std::vector<InterfaceEvent> _storedEvents;
    Adapter* _adapter = nullptr;
    std::optional<Config> _conf;
    std::optional<InterfaceConfig> _driverConfig;
    std::uint64_t _luid = 0;
};

}  // namespace halvex::tunnel
