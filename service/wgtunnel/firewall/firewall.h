#pragma once
// The kill switch of one tunnel service process: at most one active dynamic session.
//
// enable() builds the rule set, opens a dynamic session and installs everything in one
// transaction; on any failure the transaction is aborted and the session closed, so nothing
// stays behind. disable() closes the session, which removes every object it held. Both are
// safe to call from any thread.

#include <memory>
#include <mutex>

#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/firewall/rules.h"

namespace halvex::fw {

class Firewall {
public:
    explicit Firewall(FilterEngine& engine, RuleWeights weights = {}) : _engine(engine), _weights(weights) {}
    ~Firewall() { disable(); }
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

    // Fails with "The firewall has already been enabled" while a session is active.
    Status enable(const FirewallRequest& request);
    void disable();
    bool isEnabled() const;

private:
    FilterEngine& _engine;
    const RuleWeights _weights;
    mutable std::mutex _mutex;
    std::unique_ptr<FilterSession> _session;
};

}  // namespace halvex::fw
