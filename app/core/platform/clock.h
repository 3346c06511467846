#pragma once
// The wall clock, behind an interface so tests can set the time.
//
// Used for instants that are stored or compared with other instants (token expiry,
// connect time, handshake age). Waits and time limits use timers with injected
// durations instead; they do not read this clock.

#include <QDateTime>

#include <chrono>

namespace halvex {

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date-time.
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// Milliseconds since the Unix epoch, the form instants are stored in.
inline qint64 toEpochMs(const QDateTime& t) { return t.toMSecsSinceEpoch(); }
inline QDateTime fromEpochMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(); }

}  // namespace halvex
