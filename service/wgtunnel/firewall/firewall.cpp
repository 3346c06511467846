/*
 * Turns a request into installed filters and keeps them in force by holding the session that owns
 * them, with a mutex guarding the session pointer, which is non-null exactly while enabled.
 */
#include "service/wgtunnel/firewall/firewall.h"

namespace halvex::fw {
namespace {

// The first failure stops the loop, skips the commit and is the error returned. A failed commit is
// also aborted; a failed begin returns at once without an abort.
Status installInOneTransaction(FilterSession& session, const std::vector<Filter>& filters) {
    if (auto err = session.beginTransaction()) return err;
    Status failure = session.addProviderAndSublayer();
    for (auto it = filters.begin(); !failure && it != filters.end(); ++it) failure = session.addFilter(*it);
    if (!failure) failure = session.commitTransaction();
    if (failure) session.abortTransaction();
    return failure;
}

}  // namespace

Status Firewall::enable(const FirewallRequest& request) {
    std::lock_guard lock(_mutex);
    if (_session) return Error("The firewall has already been enabled");

    auto filters = buildFilters(request, _weights);
    if (!filters) return filters.error();

    auto session = _engine.openDynamicSession();
    if (!session) return session.error();

    // On failure the session is dropped here, which also removes anything the platform kept.
    if (auto err = installInOneTransaction(**session, *filters)) return err;
    // Stored only after the commit, so isEnabled() cannot report a half-installed rule set.
    _session = std::move(*session);
    return {};
}

void Firewall::disable() {
    // Declared outside the locked block so the session is destroyed after the mutex is released.
    std::unique_ptr<FilterSession> closing;
    {
        std::lock_guard lock(_mutex);
        closing = std::move(_session);
    }
}

bool Firewall::isEnabled() const {
    std::lock_guard lock(_mutex);
    return _session != nullptr;
}

}  // namespace halvex::fw
