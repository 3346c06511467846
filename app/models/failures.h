#pragma once
// The failure types of the app library.
//
// A failure carries a code where one is known: a short fixed word given where the failure
// is born (the API client, the VPN service, the host), which picks what the user is told
// (failureTextKey, core/l10n/failure_text.h). Its message is English for the log; the
// user reads it only where it is the provider's own text (ApiException with kProvider).

#include <QString>

#include <exception>
#include <optional>

namespace halvex {

// Base of the app's own exceptions: `code()` says what failed (may be empty),
// `message()` is the English text, `what()` its UTF-8 form.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : AppException(QString(), std::move(message)) {}
    AppException(QString code, QString message)
        : _code(std::move(code)), _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _code;
    QString _message;
    QByteArray _what;
};

// The codes of the API client's failures.
namespace api_failure {
inline const QString kProvider = QStringLiteral("api_provider");          // the provider's own text, shown as is
inline const QString kNetwork = QStringLiteral("api_network");
inline const QString kNoInternet = QStringLiteral("api_no_internet");
inline const QString kTimedOut = QStringLiteral("api_timed_out");
inline const QString kNoSecureConnection = QStringLiteral("api_tls");
inline const QString kAnswerTooLarge = QStringLiteral("api_too_large");
inline const QString kRedirected = QStringLiteral("api_redirected");
inline const QString kInsecureAddress = QStringLiteral("api_insecure_address");  // detail: the address
inline const QString kSignInFirst = QStringLiteral("api_sign_in_first");
inline const QString kSessionExpired = QStringLiteral("api_session_expired");
inline const QString kForbidden = QStringLiteral("api_forbidden");
inline const QString kNotFound = QStringLiteral("api_not_found");
inline const QString kTooManyRequests = QStringLiteral("api_too_many_requests");
inline const QString kServerError = QStringLiteral("api_server_error");
inline const QString kHttp = QStringLiteral("api_http");                  // any other status
inline const QString kSignInHttp = QStringLiteral("api_sign_in_http");    // sign-in refused without a text
inline const QString kNoSession = QStringLiteral("api_no_session");
}  // namespace api_failure

// A failure of the provider API: a code, the HTTP status when one applies (none for
// network failures) and a detail some texts show (the address of kInsecureAddress).
class ApiException : public AppException {
public:
    ApiException(QString code, QString message, std::optional<int> statusCode = std::nullopt, QString detail = {})
        : AppException(std::move(code), std::move(message)), _statusCode(statusCode), _detail(std::move(detail)) {}
    std::optional<int> statusCode() const { return _statusCode; }
    const QString& detail() const { return _detail; }

private:
    std::optional<int> _statusCode;
    QString _detail;
};

// A connect that the tunnel side could not complete. The code is the VPN service's or
// the host's ("not_allowed", "tunnel_start", "vpn_service_blocked"…), or the app's own
// ("handshake_timeout", "unsupported", "no_wireguard"…); the detail is for the log.
class VpnConnectFailure : public AppException {
public:
    explicit VpnConnectFailure(QString code, QString detail = {})
        : AppException(code, QStringLiteral("the VPN could not connect (") + code +
                                 (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) + QLatin1Char(')')),
          _detail(std::move(detail)) {}
    const QString& detail() const { return _detail; }

private:
    QString _detail;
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
        : AppException(QStringLiteral("account"), QStringLiteral("VPN not allowed: ") + reasonKey),
          _reasonKey(std::move(reasonKey)) {}
    const QString& reasonKey() const { return _reasonKey; }

private:
    QString _reasonKey;
};

// An automatic connect found nothing to connect to.
class NoVpnServerException : public AppException {
public:
    explicit NoVpnServerException(bool hadServers)
        : AppException(hadServers ? QStringLiteral("no_server") : QStringLiteral("no_server_list"),
                       QStringLiteral("No VPN server to connect to")),
          _hadServers(hadServers) {}
    bool hadServers() const { return _hadServers; }

private:
    bool _hadServers;
};

class VpnReconnectFailedException : public AppException {
public:
    explicit VpnReconnectFailedException(QString key)
        : AppException(QStringLiteral("reconnect"), QStringLiteral("The VPN could not reconnect")), _key(std::move(key)) {}
    const QString& key() const { return _key; }

private:
    QString _key;
};

}  // namespace halvex
