/*
 * Plays the engine's part without a tunnel: connect and disconnect change up and handshake, stats
 * reports them, and public fields choose delays and failures. Most calls leave an entry in calls,
 * in order, while stats only counts in statsCalls. Calls that sleep share a flag with the fake, so
 * one that wakes after the fake is gone leaves without touching its members.
 */
#pragma once
// A scripted WireGuard engine for tests: a tunnel that is up or not, with a handshake
// time and counters the test sets, and switches for the host's failures.

#include "core/platform/async.h"
#include "core/platform/clock.h"
#include "core/platform/method_channel.h"
#include "models/failures.h"
#include "services/vpn_engines.h"

#include <QStringList>

#include <functional>

namespace halvex::testing {

class FakeWireGuardEngine final : public WireGuardEngine {
public:
    explicit FakeWireGuardEngine(const Clock& clock) : _clock(clock) {}
    ~FakeWireGuardEngine() override { *_alive = false; }

    QCoro::Task<bool> isSupported() override {
        calls.append(QStringLiteral("isSupported"));
        // The reason is refreshed only here; changing supported alone does not alter what
        // unsupportedReason returns.
        if (!supported) _reason = QStringLiteral("service_declined");
        else _reason.reset();
        co_return supported;
    }
    std::optional<QString> unsupportedReason() const override { return _reason; }

    QCoro::Task<QString> publicKey() override {
        calls.append(QStringLiteral("publicKey"));
        if (key.isEmpty()) throw StateError(QStringLiteral("No WireGuard key"));
        co_return QString(key);  // a copy: co_return of a member would move it out
    }

    QCoro::Task<void> connect(WgTunnelConfig config, QString name, QString serverId) override {
        calls.append(QStringLiteral("connect ") + name + QLatin1Char(' ') + serverId);
        lastConfig = config;
        if (connectDelay.count() > 0) {
            // Copied into the coroutine, because reading the member after the sleep would touch a
            // destroyed object.
            auto alive = _alive;
            co_await sleepFor(connectDelay);
            if (!*alive) co_return;  // the test that started this is over
        }
        // Comes after the delay and before any change of state: a failed connect leaves up and
        // handshake as they were, though lastConfig already holds the attempt.
        if (connectError) throw *connectError;
        up = true;
        if (handshakeOnConnect) handshake = _clock.now();
    }

    QCoro::Task<void> disconnect() override {
        calls.append(QStringLiteral("disconnect"));
        if (disconnectError) throw *disconnectError;
        up = false;
        handshake.reset();
        co_return;
    }

    QCoro::Task<void> forget() override {
        calls.append(QStringLiteral("forget"));
        // Without a co_return this would be an ordinary function that has no task to return.
        co_return;
    }

    QCoro::Task<std::optional<WgStats>> stats() override {
        ++statsCalls;
        // Runs before the reading is taken, so a test can change the counters for this very
        // reading.
        if (onStats) onStats(statsCalls);
        const WgStats reading{up, rx, tx, handshake};  // taken now, answered after the delay
        if (statsDelay.count() > 0) {
            auto alive = _alive;
            co_await sleepFor(statsDelay);
            if (!*alive) co_return std::nullopt;
        }
        // Looked at after the delay, so a test can flip the switches while a reading is under way.
        // When both are set, the exception wins.
        if (statsFail) throw PlatformException(QStringLiteral("vpn_service"), QStringLiteral("unreachable"));
        if (statsNoAnswer) co_return std::nullopt;
        co_return reading;
    }

    // Matches from the start of an entry, so "connect" counts "connect name id" but not
    // "disconnect".
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& c : calls)
            if (c.startsWith(prefix)) ++n;
        return n;
    }

    bool supported = true;
    QString key = QStringLiteral("PUBKEY");
    bool up = false;
    std::optional<QDateTime> handshake;
    qint64 rx = 0;
    qint64 tx = 0;
    bool handshakeOnConnect = true;
    std::optional<PlatformException> connectError;
    std::optional<PlatformException> disconnectError;
    std::chrono::milliseconds connectDelay{0};
    std::chrono::milliseconds statsDelay{0};
    bool statsFail = false;
    bool statsNoAnswer = false;
    QStringList calls;
    int statsCalls = 0;
    std::function<void(int call)> onStats;  // runs at each reading, before it is answered
    std::optional<WgTunnelConfig> lastConfig;

private:
    const Clock& _clock;
    std::optional<QString> _reason;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace halvex::testing
