#pragma once
// Named method channels between the app library and its host.
//
// The host registers one handler per channel name in a ChannelRegistry; the app talks to
// a channel through MethodChannel::invokeMethod. Values use the standard codec's types as
// QVariants: null, bool, qint64, double, QString, QByteArray, QVariantList, QVariantMap.
//
// Contract for handlers: every call is answered exactly once through its MethodResult —
// success, error or notImplemented — and the answer reaches the app on the UI thread.
// A handler may answer synchronously or later from any thread (for example from a worker
// after a pipe exchange); answers from other threads are handed to the UI thread. A
// second answer is ignored, and a result destroyed without an answer counts as
// "not implemented" so no caller waits forever.

#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <map>
#include <memory>

#include <QCoroTask>

namespace halvex {

// A failure reported by the host: a code, an English message and optional details.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message = {}, QVariant details = {});
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const QVariant& details() const { return _details; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _code;
    QString _message;
    QVariant _details;
    QByteArray _what;
};

// The channel has no handler, or the handler does not know the method.
class MissingPluginException : public std::exception {
public:
    explicit MissingPluginException(QString message);
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

struct MethodCall {
    QString method;
    QVariant arguments;
};

namespace detail {
class PendingAnswer;
}

// The one-shot answer to a method call. Movable, not copyable.
class MethodResult {
public:
    explicit MethodResult(std::shared_ptr<detail::PendingAnswer> pending);
    MethodResult(MethodResult&&) noexcept;
    MethodResult& operator=(MethodResult&&) noexcept;
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;
    ~MethodResult();

    void success(const QVariant& value = {});
    void error(const QString& code, const QString& message = {}, const QVariant& details = {});
    void notImplemented();

private:
    std::shared_ptr<detail::PendingAnswer> _pending;
};

using MethodHandler = std::function<void(const MethodCall&, MethodResult)>;

// The host side: channel name → handler. Lives on the UI thread.
class ChannelRegistry {
public:
    void setHandler(const QString& channel, MethodHandler handler);
    void removeHandler(const QString& channel);
    const MethodHandler* handler(const QString& channel) const;

private:
    std::map<QString, MethodHandler> _handlers;
};

// The app side of one named channel.
class MethodChannel {
public:
    MethodChannel(QString name, ChannelRegistry* registry);

    const QString& name() const { return _name; }

    // Completes with the handler's value; throws PlatformException for an error answer
    // and MissingPluginException when nothing handles the channel or the method.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString _name;
    ChannelRegistry* _registry;
};

}  // namespace halvex
