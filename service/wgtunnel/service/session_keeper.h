#pragma once
// Keeps a running tunnel's session usable when the path under it changes and when the
// computer wakes from sleep: the two moments a tunnel otherwise stalls for many seconds.
//
// Path change. A route of another interface is added, changed or removed (a new default
// route, a new address on a link). The peers' endpoints are set again, which drops the
// source address the driver had kept for them, and every peer sends one keepalive at once
// from the new path. The server learns our new address from it; without it the server's
// packets go to the old address until our next keepalive, up to its interval later. Route
// events come in bursts: one nudge follows `pathSettle` after the first event of a burst.
//
// Wake. The boot clock (which counts the time asleep, as it counts the time a frozen
// process stood still) moved on by more than `tick + wakeGap` between two ticks. The
// server may have dropped our session meanwhile, while the driver, whose timers did not
// count the sleep, would go on sending with it until its own rekey gives up after about
// 15 s of silence. The peers are replaced with themselves, which drops their sessions: the
// keepalive a new peer sends starts a handshake at once.
//
// Both reach the driver as a setConfiguration of the running adapter (through `apply`);
// a failure is logged and the tunnel goes on. What the driver does with them (the
// keepalive of a peer whose persistent keepalive goes from off to on, the fresh session of
// a peer added anew) is what the end-to-end recovery tests check.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/system/network.h"

namespace halvex::tunnel {

struct SessionTimings {
    std::chrono::milliseconds tick{1000};        // how often the boot clock is read
    std::chrono::milliseconds wakeGap{3000};     // a tick later than this counts as a wake
    std::chrono::milliseconds pathSettle{100};   // from a route event to the nudge
};

// The change that makes every peer of `running` (a whole driver configuration) forget its
// cached source address and send a keepalive now, keeping its session and counters.
InterfaceConfig pathNudge(const InterfaceConfig& running);
// The change that replaces every peer with itself: new sessions, a handshake at once.
InterfaceConfig sessionRenewal(const InterfaceConfig& running);

class SessionKeeper {
public:
    struct Dependencies {
        std::shared_ptr<NetworkEvents> events;
        std::uint64_t luid = 0;   // the tunnel's own interface, whose routes are the tunnel's
        InterfaceConfig running;  // the driver configuration the tunnel was given
        std::function<Status(const InterfaceConfig&)> apply;
        std::function<std::chrono::milliseconds()> bootClock;
        LogLine log;
        SessionTimings timings;
    };

    // Starts watching. A route watch that cannot be registered is logged; the wake watch
    // runs all the same.
    static std::unique_ptr<SessionKeeper> start(Dependencies deps);
    // Unregisters the route watches (waiting for a running callback) and ends the thread.
    ~SessionKeeper();
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;

private:
    explicit SessionKeeper(Dependencies deps);
    void onRoute(const RouteEvent& event);
    void loop();
    void applyChange(const InterfaceConfig& change, const char* what);

    Dependencies _deps;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<std::chrono::steady_clock::time_point> _nudgeDue;
    bool _quit = false;
    std::vector<std::unique_ptr<Registration>> _routeWatches;
    std::thread _thread;
};

}  // namespace halvex::tunnel
