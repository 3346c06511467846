#pragma once
// The VPN connection over a scripted WireGuard engine, with short timings: the
// real service logic, a tunnel the test drives by hand (`wg->up`, `wg->handshake`…).

#include "core/platform/testing/fakes.h"
#include "services/vpn_connection.h"
#include "services/testing/fake_wireguard_engine.h"

#include <memory>

namespace halvex::test {

using namespace std::chrono_literals;

inline VpnTimings shortVpnTimings() {
    VpnTimings t;
    t.readyWait = 1000ms;
    t.connect = 1000ms;
    t.handshakeWait = 300ms;
    t.handshakePoll = 20ms;
    t.statsCall = 100ms;
    t.stopAfterFailure = 100ms;
    t.disconnectSettle = 20ms;
    t.pollInterval = 50ms;
    t.publicIpLookup = 3000ms;
    return t;  // the handshake staleness and the start grace run on the fake clock
}

struct ScriptedVpnService {
    ScriptedVpnService(PreferenceStore& preferences, testing::FakeClock& clock, QString publicIpUrl,
                       VpnTimings timings = shortVpnTimings()) {
        auto engine = std::make_unique<testing::FakeWireGuardEngine>(clock);
        wg = engine.get();
        VpnConnection::Dependencies deps;
        deps.wireGuard = std::move(engine);
        deps.preferences = &preferences;
        deps.clock = &clock;
        deps.publicIpUrl = std::move(publicIpUrl);
        deps.vpnLabel = [] { return QStringLiteral("Halvex VPN"); };
        deps.timings = timings;
        service = std::make_shared<VpnConnection>(std::move(deps));
    }

    testing::FakeWireGuardEngine* wg = nullptr;  // owned by the service
    std::shared_ptr<VpnConnection> service;
};

}  // namespace halvex::test
