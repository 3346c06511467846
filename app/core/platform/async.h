#pragma once
// Small helpers for coroutines on the app's event loop.

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace halvex {

using Millis = std::chrono::milliseconds;

// An operation did not finish within its limit.
class TimeoutException : public std::exception {
public:
    explicit TimeoutException(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

namespace detail {

// Opens once; awaiting coroutines resume from the event loop after it opened.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return _open; }
    void open() {
        if (_open) return;
        _open = true;
        emit opened();
    }
signals:
    void opened();

private:
    bool _open = false;
};

template <typename T>
struct RaceState {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    Gate finished;
    std::optional<Stored> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> runRaced(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished.open();
}

}  // namespace detail

// Waits until `sender` emits `signal` or `limit` passes (a negative limit waits without
// end); true when the signal came. A sender destroyed meanwhile ends the wait as a
// time-out. Exactly one resumption, whichever comes first.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, Millis limit) {
    auto gate = std::make_shared<detail::Gate>();
    auto fired = std::make_shared<bool>(false);
    detail::Gate* g = gate.get();
    QObject::connect(sender, signal, g, [g, fired] {
        *fired = true;
        g->open();
    });
    QObject::connect(sender, &QObject::destroyed, g, [g] { g->open(); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, g, [g] { g->open(); });
    if (limit.count() >= 0) timer.start(limit);
    if (!g->isOpen()) co_await qCoro(g, &detail::Gate::opened);
    co_return *fired;
}

// The task's result, or TimeoutException(`what`) when it takes longer than `limit`.
// A task that runs out of time is not cancelled: it finishes in the background and its
// result is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Millis limit, QString what) {
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::runRaced<T>(std::move(task), state);
    if (!state->finished.isOpen()) {
        const bool finished = co_await waitForSignal(&state->finished, &detail::Gate::opened, limit);
        if (!finished && !state->finished.isOpen()) throw TimeoutException(what);
    }
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

// Waits on the event loop.
inline QCoro::Task<void> sleepFor(Millis duration) { co_await QCoro::sleepFor(duration); }

// Starts a task and lets it finish on its own; its failure is ignored.
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
    [](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

// A text form of the exception currently being handled, for log lines and reasons.
QString describeCurrentException();

}  // namespace halvex
