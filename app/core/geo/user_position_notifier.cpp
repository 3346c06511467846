/*
 * Lets concurrent callers share one position request: the first resolve() stores a Resolution and
 * starts run(), and later callers wait on its gate. resolveOnce() loads the stored position, asks
 * lookupAllowed(), then awaits the provider under a time limit; setState() announces only real
 * changes. After a wait, members are touched only behind a QPointer check, since the object may be
 * gone by then.
 */
#include "core/geo/user_position_notifier.h"

#include "core/platform/clock.h"
#include "core/platform/preference_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPointer>

namespace halvex {

UserPositionNotifier::UserPositionNotifier(Dependencies deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)) {}

UserPositionNotifier::~UserPositionNotifier() { dispose(); }

void UserPositionNotifier::dispose() { _disposed = true; }

QCoro::Task<std::optional<GeoPosition>> UserPositionNotifier::resolve() {
    std::shared_ptr<Resolution> resolution = _running;
    if (!resolution) {
        resolution = std::make_shared<Resolution>();
        // Set before run() starts: if run() ends without suspending, it has already cleared
        // _running, and the local pointer still holds the result.
        _running = resolution;
        fireAndForget(run(resolution));
    }
    if (!resolution->done.isOpen()) co_await qCoro(&resolution->done, &detail::Gate::opened);
    co_return std::optional<GeoPosition>(resolution->result);  // a copy: other callers share it
}

QCoro::Task<void> UserPositionNotifier::run(std::shared_ptr<Resolution> resolution) {
    QPointer<UserPositionNotifier> self(this);
    resolution->result = co_await resolveOnce();
    // Cleared before the gate opens, so a waiter that calls resolve() again starts a new run
    // instead of getting the finished record.
    if (self && self->_running == resolution) self->_running.reset();
    resolution->done.open();
}

QCoro::Task<std::optional<GeoPosition>> UserPositionNotifier::resolveOnce() {
    QPointer<UserPositionNotifier> self(this);
    try {
        loadStored();
        if (!co_await lookupAllowed()) co_return self && !_disposed ? _state : std::nullopt;
        if (!self || _disposed) co_return std::nullopt;

        // Noted before the wait, so the retry pause also follows a throw, a timeout or an answer
        // dropped because of the tunnel.
        _lastLookupAt = _deps.clock->now();
        const GeoPosition position = co_await withTimeout(_deps.lookup(), _deps.timings.lookupLimit,
                                                          QStringLiteral("position lookup"));
        if (!self || _disposed) co_return std::nullopt;
        if (_deps.vpnStatus() == VpnConnectionStatus::connected) co_return std::optional<GeoPosition>(_state);  // answered through the tunnel
        // Also set for an unknown position: _state then keeps its earlier value and no further
        // lookup is made.
        _lookedUp = true;
        if (position.isKnown()) {
            setState(position);
            _deps.preferences->setString(kLastPositionKey,
                                         QString::fromUtf8(QJsonDocument(position.toJson()).toJson(QJsonDocument::Compact)));
        }
    } catch (...) {
        qInfo().noquote() << "[VPN] position lookup failed: " + describeCurrentException();
    }
    co_return self && !_disposed ? _state : std::nullopt;
}

void UserPositionNotifier::loadStored() {
    if (_storedLoaded) return;
    _storedLoaded = true;
    const std::optional<QString> stored = _deps.preferences->getString(kLastPositionKey);
    if (!stored || _disposed) return;
    const GeoPosition position = GeoPosition::fromJson(QJsonDocument::fromJson(stored->toUtf8()).object());
    if (position.isKnown()) setState(position);
}

QCoro::Task<bool> UserPositionNotifier::lookupAllowed() {
    if (_disposed || _lookedUp || !_deps.signedIn()) co_return false;
    // With the default 60000 ms, a call 59999 ms after the last lookup began is refused and one at
    // 60000 ms goes on.
    if (_lastLookupAt && _lastLookupAt->msecsTo(_deps.clock->now()) < _deps.timings.retryAfter.count()) co_return false;
    if (_deps.vpnStatus() != VpnConnectionStatus::disconnected) co_return false;
    QPointer<UserPositionNotifier> self(this);
    const VpnConnectionStatus status = co_await _deps.refreshVpnStatus();
    co_return self && status == VpnConnectionStatus::disconnected;
}

void UserPositionNotifier::setState(const GeoPosition& position) {
    if (_state == position) return;
    _state = position;
    emit changed();
}

}  // namespace halvex
