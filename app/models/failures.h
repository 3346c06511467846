#pragma once
// The failure types of the app library. Each carries a text; where the text is meant
// for the user it is shown unchanged.

#include <QString>

#include <exception>
#include <optional>

namespace halvex {

// Base of the app's own exceptions: `message()` is the text, `what()` its UTF-8 form.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

// A failure of the provider API, with a message for the user and the HTTP status when
// one applies (none for network failures).
class ApiException : public AppException {
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt)
        : AppException(std::move(message)), _statusCode(statusCode) {}
    std::optional<int> statusCode() const { return _statusCode; }

private:
    std::optional<int> _statusCode;
};

// Data that does not have the expected form.
class FormatException : public AppException {
public:
    using AppException::AppException;
};

// An operation that cannot run in the current state.
class StateError : public AppException {
public:
    using AppException::AppException;
};

// The account may not use the VPN; `reasonKey` is the translation key of the reason.
class VpnNotAllowedException : public AppException {
public:
    explicit VpnNotAllowedException(QString reasonKey)
        : AppException(QStringLiteral("VPN not allowed: ") + reasonKey), _reasonKey(std::move(reasonKey)) {}
    const QString& reasonKey() const { return _reasonKey; }

private:
    QString _reasonKey;
};

// An automatic connect found nothing to connect to.
class NoVpnServerException : public AppException {
public:
    explicit NoVpnServerException(bool hadServers)
        : AppException(QStringLiteral("No VPN server to connect to")), _hadServers(hadServers) {}
    bool hadServers() const { return _hadServers; }

private:
    bool _hadServers;
};

class VpnReconnectFailedException : public AppException {
public:
    explicit VpnReconnectFailedException(QString key)
        : AppException(QStringLiteral("The VPN could not reconnect")), _key(std::move(key)) {}
    const QString& key() const { return _key; }

private:
    QString _key;
};

}  // namespace halvex
