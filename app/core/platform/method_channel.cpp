/*
 * Carries a method call from a coroutine to the handler registered for its channel and brings one
 * answer back. The caller and the result object given to the handler share a pending answer, which
 * the handler may complete at once or later, also from another thread. The answer is always stored
 * on the thread that made the call, where the waiting coroutine picks it up. It then becomes a
 * return value or an exception, and a missing handler and an unimplemented method end in the same
 * one.
 */
#include "core/platform/method_channel.h"

#include <QCoroSignal>
#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <optional>

namespace halvex {

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : _code(std::move(code)), _message(std::move(message)), _details(std::move(details)),
      _what((_code + QStringLiteral(": ") + _message).toUtf8()) {}

MissingPluginException::MissingPluginException(QString message)
    : _message(std::move(message)), _what(_message.toUtf8()) {}

namespace detail {

// Shared between the caller (waiting on `answered`) and the MethodResult.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    enum class Kind { Success, Error, NotImplemented };

    // On an error, value carries the details instead of a result.
    struct Answer {
        Kind kind;
        QVariant value;
        QString code;
        QString message;
    };

    // Records the first answer and announces it on this object's (the UI) thread.
    void answer(Answer a) {
        {
            QMutexLocker lock(&_mutex);
            if (_answer || _claimed) {
                qWarning() << "[Channel] a method call was answered twice; the second answer is ignored";
                return;
            }
            // Claimed at once, though the answer may only be queued: a second one arriving before
            // delivery is refused too.
            _claimed = true;
        }
        // Only a weak pointer is captured, so when the caller has already gone the late answer is
        // dropped.
        auto deliver = [self = QPointer<PendingAnswer>(this), a = std::move(a)]() mutable {
            if (!self) return;
            {
                QMutexLocker lock(&self->_mutex);
                self->_answer = std::move(a);
            }
            // Sent after the lock is released, so a receiver that calls result() straight away
            // does not block on the same mutex.
            emit self->answered();
        };
        if (QThread::currentThread() == thread()) {
            deliver();
        } else {
            QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
        }
    }

    std::optional<Answer> result() {
        QMutexLocker lock(&_mutex);
        return _answer;
    }

signals:
    void answered();

private:
    QMutex _mutex;
    bool _claimed = false;
    std::optional<Answer> _answer;
};

}  // namespace detail

using detail::PendingAnswer;

MethodResult::MethodResult(std::shared_ptr<PendingAnswer> pending) : _pending(std::move(pending)) {}
MethodResult::MethodResult(MethodResult&&) noexcept = default;
MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
    if (this != &other) {
        // The call this object still owed an answer is closed before the other one is taken over;
        // otherwise its caller would wait without end.
        if (_pending) notImplemented();
        _pending = std::move(other._pending);
    }
    return *this;
}

MethodResult::~MethodResult() {
    // A handler that drops its result unanswered counts as not implementing the method, so the
    // caller gets an exception rather than an endless wait.
    if (_pending) notImplemented();
}

void MethodResult::success(const QVariant& value) {
    // Taking the pointer out makes the result single-use: a later call on this object, or its
    // destructor, finds null and does nothing. The same holds for error and notImplemented.
    if (auto p = std::exchange(_pending, nullptr)) p->answer({PendingAnswer::Kind::Success, value, {}, {}});
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) {
    if (auto p = std::exchange(_pending, nullptr)) p->answer({PendingAnswer::Kind::Error, details, code, message});
}

void MethodResult::notImplemented() {
    if (auto p = std::exchange(_pending, nullptr)) p->answer({PendingAnswer::Kind::NotImplemented, {}, {}, {}});
}

void ChannelRegistry::setHandler(const QString& channel, MethodHandler handler) {
    _handlers[channel] = std::move(handler);
}

void ChannelRegistry::removeHandler(const QString& channel) { _handlers.erase(channel); }

// The pointer leads into the registry's own table, so do not keep it past a change to that
// channel's handler.
const MethodHandler* ChannelRegistry::handler(const QString& channel) const {
    auto it = _handlers.find(channel);
    return it == _handlers.end() ? nullptr : &it->second;
}

MethodChannel::MethodChannel(QString name, ChannelRegistry* registry)
    : _name(std::move(name)), _registry(registry) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const QString missing = QStringLiteral("No implementation found for method %1 on channel %2").arg(method, _name);
    const MethodHandler* handler = _registry ? _registry->handler(_name) : nullptr;
    if (!handler) throw MissingPluginException(missing);

    auto pending = std::make_shared<PendingAnswer>();
    (*handler)(MethodCall{method, arguments}, MethodResult(pending));
    // A handler that answered during the call has already sent the signal, and waiting for it now
    // would never end. An answer from another thread cannot slip in between check and wait,
    // because it is stored only when this thread returns to its event loop.
    if (!pending->result()) co_await qCoro(pending.get(), &PendingAnswer::answered);

    auto answer = *pending->result();
    switch (answer.kind) {
    case PendingAnswer::Kind::Success:
        co_return answer.value;
    case PendingAnswer::Kind::Error:
        throw PlatformException(answer.code, answer.message, answer.value);
    case PendingAnswer::Kind::NotImplemented:
        break;
    }
    throw MissingPluginException(missing);
}

}  // namespace halvex

#include "method_channel.moc"
