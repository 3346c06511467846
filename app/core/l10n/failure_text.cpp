/*
 * Turns a caught exception into the text shown to the user. failureText() rethrows the pointer to
 * learn its type, and the handlers take the text from what that type carries: a ready text key,
 * the provider's message, or a code that failureTextKey() maps to a key. When a handler finds no
 * key, control leaves the try block and ends at the fallback key's text.
 */
#include "core/l10n/failure_text.h"

#include "core/l10n/app_localizations.h"
#include "models/failures.h"

#include <QHash>

namespace halvex {

QString failureTextKey(const QString& code) {
    // Built on the first call and only read afterwards. Codes match exactly, and several may share
    // a text: "vpn_service", "not_allowed" and "unsupported" all give "winServiceMissing".
    static const QHash<QString, QString> keys = {
        // The VPN service and the host (host/bridge/wireguard_protocol.h, service/protocol.h).
        {QStringLiteral("vpn_service"), QStringLiteral("winServiceMissing")},
        {QStringLiteral("not_allowed"), QStringLiteral("winServiceMissing")},
        {QStringLiteral("unsupported"), QStringLiteral("winServiceMissing")},
        {QStringLiteral("vpn_service_blocked"), QStringLiteral("winServiceBlocked")},
        {QStringLiteral("vpn_service_declined"), QStringLiteral("winServiceDeclined")},
        {QStringLiteral("clock_wrong"), QStringLiteral("clockWrong")},
        // The app's own connect failures.
        {QStringLiteral("no_server"), QStringLiteral("noServerAvailable")},
        {QStringLiteral("no_server_list"), QStringLiteral("couldNotLoadServers")},
        // The API client (models/failures.h).
        {api_failure::kNetwork, QStringLiteral("networkError")},
        {api_failure::kNoInternet, QStringLiteral("noInternet")},
        {api_failure::kTimedOut, QStringLiteral("connectionTimedOut")},
        {api_failure::kNoSecureConnection, QStringLiteral("noSecureConnection")},
        {api_failure::kAnswerTooLarge, QStringLiteral("answerTooLarge")},
        {api_failure::kRedirected, QStringLiteral("redirectedElsewhere")},
        {api_failure::kInsecureAddress, QStringLiteral("providerAddressInsecure")},
        {api_failure::kSignInFirst, QStringLiteral("signInFirst")},
        {api_failure::kSessionExpired, QStringLiteral("apiSessionExpired")},
        {api_failure::kForbidden, QStringLiteral("noPermission")},
        {api_failure::kNotFound, QStringLiteral("notFound")},
        {api_failure::kTooManyRequests, QStringLiteral("tooManyRequests")},
        {api_failure::kServerError, QStringLiteral("serverError")},
        {api_failure::kHttp, QStringLiteral("requestFailedHttp")},
        {api_failure::kSignInHttp, QStringLiteral("signInFailedHttp")},
        {api_failure::kNoSession, QStringLiteral("signInNoSession")},
    };
    if (const auto found = keys.constFind(code); found != keys.cend()) return *found;
    return {};
}

namespace {

// {status} is filled first, so a "{status}" inside the detail text stays as it came. A status of
// 404 puts "404" in the text; with no status code only {detail} is replaced.
QString filled(QString text, const ApiException& e) {
    if (e.statusCode()) text.replace(QStringLiteral("{status}"), QString::number(*e.statusCode()));
    return text.replace(QStringLiteral("{detail}"), e.detail());
}

}  // namespace

QString failureText(const std::exception_ptr& failure, const QString& fallbackKey) {
    // std::rethrow_exception needs a non-null pointer, so no failure gives an empty text.
    if (!failure) return {};
    try {
        // Handlers are tried from top to bottom: a base type moved above one derived from it would
        // catch that type's failures first.
        std::rethrow_exception(failure);
    } catch (const VpnNotAllowedException& e) {
        return AppLocalizations::translate(e.reasonKey());
    } catch (const VpnReconnectFailedException& e) {
        return AppLocalizations::translate(e.key());
    } catch (const ApiException& e) {
        // Returned as received, with no table lookup or placeholder filling.
        if (e.code() == api_failure::kProvider) return e.message();
        const QString key = failureTextKey(e.code());
        // An API code without a row goes straight to the fallback below; the later handlers do not
        // see it.
        if (!key.isEmpty()) return filled(AppLocalizations::translate(key), e);
    } catch (const VpnConnectFailure& e) {
        // Any other tunnel failure: the service's log and the problem report say more.
        const QString key = failureTextKey(e.code());
        // Returns with or without a row for the code, so fallbackKey plays no part in this
        // handler.
        return AppLocalizations::translate(key.isEmpty() ? QStringLiteral("vpnCouldNotConnect") : key);
    } catch (const AppException& e) {
        const QString key = failureTextKey(e.code());
        if (!key.isEmpty()) return AppLocalizations::translate(key);
    } catch (...) {
    }
    return AppLocalizations::translate(fallbackKey);
}

}  // namespace halvex
