/*
 * Recovers a running tunnel by turning two signals into configuration changes. Route callbacks
 * only record a due time under the mutex; a single thread waits for that time or the next boot
 * clock tick, picks a nudge or a renewal, and hands the change to the apply callback with the
 * mutex released. The watches are registered before the thread starts and cleared before it is
 * told to quit.
 */
#include "service/wgtunnel/service/session_keeper.h"

#include "service/wgtunnel/service/duration_text.h"

namespace halvex::tunnel {
namespace {

PeerConfig updateOf(const PeerConfig& peer) {
    PeerConfig update;
    update.publicKey = peer.publicKey;
    update.updateOnly = true;
    update.replaceAllowedIps = false;
    return update;
}

}  // namespace

InterfaceConfig pathNudge(const InterfaceConfig& running) {
    InterfaceConfig change;
    change.hasPrivateKey = false;
    change.replacePeers = false;
    for (const PeerConfig& peer : running.peers) {
        // The endpoint set again, with the keepalive off; then the keepalive switched on,
        // which sends one at once; a peer that had none gets it off again.
        PeerConfig first = updateOf(peer);
        first.hasEndpoint = peer.hasEndpoint;
        first.endpoint = peer.endpoint;
        first.hasKeepalive = true;
        first.persistentKeepalive = 0;
        PeerConfig on = updateOf(peer);
        on.hasKeepalive = true;
        // A peer with a keepalive of 25 yields entries with 0 and 25; a peer without one yields 0,
        // 1 and 0, so the borrowed interval does not stay. The order of the entries matters.
        on.persistentKeepalive = peer.persistentKeepalive ? peer.persistentKeepalive : 1;
        change.peers.push_back(first);
        change.peers.push_back(on);
        if (peer.persistentKeepalive == 0) change.peers.push_back(first);
    }
    return change;
}

InterfaceConfig sessionRenewal(const InterfaceConfig& running) {
    InterfaceConfig change = running;
    change.hasPrivateKey = false;  // the key stays; only the peers go and come back
    change.hasListenPort = false;
    change.replacePeers = true;
    for (PeerConfig& peer : change.peers) {
        // Flags copied from the running configuration are cleared, because replacePeers drops the
        // old peers and an update-only entry would then find none to change.
        peer.remove = false;
        peer.updateOnly = false;
    }
    return change;
}

SessionKeeper::SessionKeeper(Dependencies deps) : _deps(std::move(deps)) {}

std::unique_ptr<SessionKeeper> SessionKeeper::start(Dependencies deps) {
    std::unique_ptr<SessionKeeper> keeper(new SessionKeeper(std::move(deps)));
    SessionKeeper* self = keeper.get();
    for (net::Family family : {net::Family::v4, net::Family::v6}) {
        // The callback keeps a raw pointer, which holds because the destructor clears the watches
        // before any member goes away.
        auto watch = self->_deps.events->watchRoutes(family, [self](const RouteEvent& e) { self->onRoute(e); });
        if (watch)
            self->_routeWatches.push_back(std::move(*watch));
        else
            self->_deps.log("Unable to follow route changes: " + watch.error().message());
    }
    self->_thread = std::thread([self] { self->loop(); });
    return keeper;
}

SessionKeeper::~SessionKeeper() {
    // Done without holding the mutex: clearing waits for a running callback, and onRoute needs the
    // mutex to finish.
    _routeWatches.clear();
    {
        std::lock_guard lock(_mutex);
        _quit = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
}

void SessionKeeper::onRoute(const RouteEvent& event) {
    if (event.luid == _deps.luid) return;  // the tunnel's own routes
    std::lock_guard lock(_mutex);
    // The due time is not pushed back: with a settle time of 100 ms, events at 0, 40 and 90 ms
    // give one nudge at 100 ms.
    if (_nudgeDue) return;  // one nudge per burst
    _nudgeDue = std::chrono::steady_clock::now() + _deps.timings.pathSettle;
    _changed.notify_all();
}

void SessionKeeper::loop() {
    const SessionTimings& t = _deps.timings;
    std::unique_lock lock(_mutex);
    std::chrono::milliseconds lastTick = _deps.bootClock();
    auto nextTick = std::chrono::steady_clock::now() + t.tick;
    while (!_quit) {
        auto until = _nudgeDue ? std::min(nextTick, *_nudgeDue) : nextTick;
        _changed.wait_until(lock, until);
        if (_quit) break;
        const auto now = std::chrono::steady_clock::now();
        bool woke = false;
        std::chrono::milliseconds asleep{0};
        if (now >= nextTick) {
            const std::chrono::milliseconds boot = _deps.bootClock();
            asleep = boot - lastTick;
            // With the default timings the limit is 4000 ms: a gap of 4000 is still a late tick,
            // 4001 is a wake.
            woke = asleep > t.tick + t.wakeGap;
            lastTick = boot;
            nextTick = now + t.tick;
        }
        const bool nudge = _nudgeDue && now >= *_nudgeDue;
        // Cleared before the mutex is released, so a route event that arrives during the apply
        // arms a new nudge.
        if (nudge) _nudgeDue.reset();
        if (!woke && !nudge) continue;

        lock.unlock();
        // A renewal also puts the peers on the current path, so it covers a nudge.
        if (woke) {
            _deps.log("Resumed after " + durationText(asleep) + ": renewing the session");
            applyChange(sessionRenewal(_deps.running), "renew the session");
        } else {
            _deps.log("Network path changed: sending keepalives from the new path");
            applyChange(pathNudge(_deps.running), "send keepalives");
        }
        lock.lock();
    }
}

void SessionKeeper::applyChange(const InterfaceConfig& change, const char* what) {
    if (Status err = _deps.apply(change)) _deps.log(std::string("Unable to ") + what + ": " + err->message());
}

}  // namespace halvex::tunnel
