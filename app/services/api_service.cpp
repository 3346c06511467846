/*
 * Signs the user in and carries the app's requests to the provider. An operation goes through
 * getJson or postJson to send, which needs a signed-in user and renews the token when necessary,
 * then to rawSend, which makes one or two timed attempts; decodeResponse turns the answer into
 * data or an ApiException. login and doRefresh go through guarded instead, so neither can set off
 * a refresh itself. The tokens and their expiry are shared state that may change during any wait,
 * and the service may be destroyed then, so coroutines check a QPointer to it before touching
 * members again. init has to finish before requests make sense, since no stored token is known
 * until then.
 */
#include "services/api_service.h"

#include "core/platform/async.h"
#include "core/platform/clock.h"
#include "core/platform/preference_store.h"
#include "core/platform/provider_http.h"
#include "core/platform/secret_store.h"
#include "core/l10n/text_tables.h"
#include "core/settings/app_settings.h"
#include "models/json_values.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace halvex {

namespace {

// The English texts of the client's own failures, for the log; the user reads the text
// their code picks (core/l10n/failure_text.cpp).
ApiException networkError() {
    // Also thrown when the service was destroyed while a coroutine waited, so the caller gets an
    // ordinary failure in place of a dangling access.
    return ApiException(api_failure::kNetwork, QStringLiteral("network error"));
}

// Owns a reply for one attempt; the reply may also die with its client first.
class ReplyPtr {
public:
    explicit ReplyPtr(QNetworkReply* reply) : _reply(reply) {}
    // Not copyable: the first copy to go would schedule the reply's deletion while the other still
    // uses it.
    ReplyPtr(const ReplyPtr&) = delete;
    ReplyPtr& operator=(const ReplyPtr&) = delete;
    ~ReplyPtr() {
        // deleteLater, because the coroutine may have been resumed from inside the reply's own
        // finished signal, where a direct delete is not allowed.
        if (_reply) _reply->deleteLater();
    }
    QNetworkReply* get() const { return _reply.data(); }
    QNetworkReply* operator->() const { return _reply.data(); }
    explicit operator bool() const { return !_reply.isNull(); }

private:
    // Turns null when the reply is destroyed along with its network manager, so the destructor
    // does not touch a dead object and rawSend can test for the loss.
    QPointer<QNetworkReply> _reply;
};

// Failures of the connection itself, before any HTTP answer: no route, no such host,
// refused, no network.
bool isSocketError(QNetworkReply::NetworkError e) {
    // These codes are also below 200, so rawSend has to ask this before isTransportError. Codes
    // left out here, such as a remote close or a cancelled operation, fall through to the general
    // network failure.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// Errors of the transport (as opposed to an HTTP status that Qt also reports as error).
bool isTransportError(QNetworkReply::NetworkError e) { return e != QNetworkReply::NoError && e < 200; }

// Malformed JSON and a top-level array both give an empty object, so callers see missing fields
// and not a parse error.
QJsonObject objectOrEmpty(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// None stands for "nothing given", which storeTokens takes as a reason to keep the refresh token
// it holds.
std::optional<QString> nonEmptyText(const QJsonValue& v) {
    QString t = json::text(v);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// The English name of a country by its ISO code, from the English text table (screens
// show the name in the language in use); the code itself for countries without one.
QString countryName(const QString& code) {
    // The code "DE" looks for the key "country_DE". The match is exact, so the code must already
    // be in the letter case the table uses.
    const QByteArray key = "country_" + code.toLatin1();
    for (const l10n::TextEntry& entry : l10n::englishTexts())
        if (key == entry.key) return QString::fromUtf16(entry.text);
    return code;
}

// Expects upper-case codes, which parseServers provides. No code stands in two lists, so the order
// of the tests does not matter.
ServerRegion regionOf(const QString& code) {
    static const QStringList middleEast = {"AE", "SA", "JO", "IQ", "KW", "BH", "OM", "QA", "LB", "PS", "IL", "IR", "TR"};
    static const QStringList africa = {"ZA", "NG", "KE", "EG", "MA", "TN", "GH"};
    static const QStringList asia = {"JP", "KR", "SG", "HK", "TW", "TH", "VN", "MY", "ID", "PH", "IN", "AU", "NZ", "BD", "PK"};
    static const QStringList americas = {"US", "CA", "BR", "MX", "AR", "CL", "CO", "PE"};
    if (middleEast.contains(code)) return ServerRegion::middleEast;
    if (africa.contains(code)) return ServerRegion::africa;
    if (asia.contains(code)) return ServerRegion::asia;
    if (americas.contains(code)) return ServerRegion::americas;
    // The fallback: a code in none of the lists, an empty one included, counts as Europe.
    return ServerRegion::europe;
}

// The first non-empty of the trimmed texts.
QString firstNonEmpty(std::initializer_list<QString> texts) {
    for (const QString& t : texts)
        if (!t.isEmpty()) return t;
    return {};
}

}  // namespace

// One refresh, shared by every caller that asks while it runs.
class ApiService::SharedRefresh {
public:
    // Opened only after result is set, so whoever wakes on it reads the final value.
    detail::Gate finished;
    bool result = false;
};

// Reads no storage: the service starts signed out until init has run. The stores and the clock are
// held by reference and must outlive it.
ApiService::ApiService(QString baseUrl, PreferenceStore& preferences, SecretStore& secrets, Clock& clock,
                       ApiTimings timings, QObject* parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _preferences(preferences), _secrets(secrets), _clock(clock),
      _timings(timings), _httpClient(new QNetworkAccessManager(this)) {}

ApiService::~ApiService() = default;

// --- tokens ---

QCoro::Task<void> ApiService::init() {
    // Set at the end of loadStoredSignIn, so a call that returns here finds the tokens and the
    // expiry in place.
    if (_initialized) co_return;
    if (auto running = _initRunning) {
        // The local shared pointer keeps the gate alive during the wait, even when the first
        // caller resets the member or the service goes away.
        co_await qCoro(running.get(), &detail::Gate::opened);
        co_return;
    }
    auto running = std::make_shared<detail::Gate>();
    _initRunning = running;
    QPointer<ApiService> self(this);
    co_await loadStoredSignIn();
    // Reset before the gate opens, so that no later call starts waiting for a signal that has
    // already been given. The gate itself is opened through the local pointer, which works without
    // the service.
    if (self) _initRunning.reset();
    running->open();
}

// The order matters: the protected store is read first, copies in the preference store override
// it, the move follows, and only then is the service marked initialised.
QCoro::Task<void> ApiService::loadStoredSignIn() {
    QPointer<ApiService> self(this);

    std::optional<QString> access;
    std::optional<QString> refresh;
    try {
        access = co_await _secrets.read(QString::fromLatin1(kAccessTokenKey));
        if (!self) co_return;
        refresh = co_await _secrets.read(QString::fromLatin1(kRefreshTokenKey));
    } catch (...) {
        if (!self) co_return;
        // Nothing sets this back to true, so from here on neither the move below nor storeTokens
        // writes to the protected store during this run.
        _protectedStorageUsable = false;
        qInfo().noquote() << "[API] protected storage not available: " + describeCurrentException();
    }
    if (!self) co_return;

    // Earlier builds kept the tokens in the preference store; such copies win and move.
    const auto legacyAccess = _preferences.getString(QString::fromLatin1(kAccessTokenKey));
    const auto legacyRefresh = _preferences.getString(QString::fromLatin1(kRefreshTokenKey));
    if (legacyAccess) access = legacyAccess;
    if (legacyRefresh) refresh = legacyRefresh;
    // Both members are set without a wait in between, so no other code sees the new access token
    // beside an old refresh token.
    _accessToken = access;
    _refreshToken = refresh;

    if (_protectedStorageUsable && (legacyAccess || legacyRefresh)) {
        try {
            if (access) co_await _secrets.write(QString::fromLatin1(kAccessTokenKey), *access);
            if (!self) co_return;
            if (refresh) co_await _secrets.write(QString::fromLatin1(kRefreshTokenKey), *refresh);
            if (!self) co_return;
            // Both copies are removed only after both writes succeeded. A failure in between
            // leaves them in the preference store, and the next start tries the move again.
            _preferences.remove(QString::fromLatin1(kAccessTokenKey));
            _preferences.remove(QString::fromLatin1(kRefreshTokenKey));
        } catch (...) {
            if (!self) co_return;
            _protectedStorageUsable = false;
            qInfo().noquote() << "[API] could not move the sign-in to protected storage: " + describeCurrentException();
        }
    }

    // The expiry lives in the preference store as milliseconds since the epoch. Without one, send
    // does no early refresh and relies on a 401 to tell that the token has run out.
    const auto expiresMs = _preferences.getInt(QString::fromLatin1(kExpiresAtKey));
    _accessExpiresAt = expiresMs ? std::optional(fromEpochMs(*expiresMs)) : std::nullopt;
    _initialized = true;
    // Emitted even when no sign-in was stored, and before init lets its waiting callers go on.
    emit sessionChanged();
}

QCoro::Task<void> ApiService::storeTokens(QString accessToken, std::optional<QString> refreshToken,
                                          std::optional<qint64> expiresInSeconds) {
    QPointer<ApiService> self(this);
    // Memory is updated and announced before the first wait, so requests started during the writes
    // already carry the new token.
    _accessToken = accessToken;
    // An answer without a new refresh token leaves the current one in use.
    if (refreshToken && !refreshToken->isEmpty()) _refreshToken = refreshToken;
    // With 3600 seconds given at 10:00:00 the expiry becomes 11:00:00. A missing value, zero or a
    // negative one means the expiry is unknown.
    _accessExpiresAt = (expiresInSeconds && *expiresInSeconds >= 1)
                           ? std::optional(_clock.now().addSecs(*expiresInSeconds))
                           : std::nullopt;
    emit sessionChanged();

    if (_protectedStorageUsable) {
        try {
            co_await _secrets.write(QString::fromLatin1(kAccessTokenKey), accessToken);
            if (!self) co_return;
            if (_refreshToken) co_await _secrets.write(QString::fromLatin1(kRefreshTokenKey), *_refreshToken);
            if (!self) co_return;
            // loadStoredSignIn prefers copies in the preference store, so one left here would
            // replace the newer tokens at the next start.
            _preferences.remove(QString::fromLatin1(kAccessTokenKey));
            _preferences.remove(QString::fromLatin1(kRefreshTokenKey));
        } catch (...) {
            if (!self) co_return;
            _protectedStorageUsable = false;
            qInfo().noquote() << "[API] protected storage failed, keeping the sign-in as before: " +
                                     describeCurrentException();
        }
    }
    if (!self) co_return;
    // An unknown expiry removes the stored one; otherwise the next start would pair this token
    // with the time of an earlier one.
    if (_accessExpiresAt)
        _preferences.setInt(QString::fromLatin1(kExpiresAtKey), toEpochMs(*_accessExpiresAt));
    else
        _preferences.remove(QString::fromLatin1(kExpiresAtKey));
}

QCoro::Task<void> ApiService::clearTokens() {
    QPointer<ApiService> self(this);
    // Read before the reset, because isLoggedIn looks at the access token. A repeated call finds
    // nobody signed in and emits nothing.
    const bool wasSignedIn = isLoggedIn();
    // This part runs before the first wait. decodeResponse depends on that: it starts this
    // coroutine without awaiting it and expects the tokens to be gone straight away.
    _accessToken.reset();
    _refreshToken.reset();
    _accessExpiresAt.reset();
    if (wasSignedIn) emit sessionChanged();

    try {
        co_await _secrets.remove(QString::fromLatin1(kAccessTokenKey));
        if (!self) co_return;
        co_await _secrets.remove(QString::fromLatin1(kRefreshTokenKey));
    } catch (...) {
    }
    if (!self) co_return;
    _preferences.remove(QString::fromLatin1(kAccessTokenKey));
    _preferences.remove(QString::fromLatin1(kRefreshTokenKey));
    _preferences.remove(QString::fromLatin1(kExpiresAtKey));
    // The settings among them are the settings store's to reset (ConnectionOrchestrator::clearForSignOut).
    for (const QString& key : settings::signOutStateKeys()) _preferences.remove(key);
}

// Purely local: no request goes to the provider, and the session-expired handler does not run.
QCoro::Task<void> ApiService::logout() { co_await clearTokens(); }

// --- refresh ---

QCoro::Task<bool> ApiService::refreshTokenCall() {
    std::shared_ptr<SharedRefresh> pending = _refreshInFlight;
    if (!pending) {
        pending = std::make_shared<SharedRefresh>();
        // Stored before the refresh starts, so a caller arriving during it joins this one and
        // sends no second request.
        _refreshInFlight = pending;
        // The lambda captures nothing and takes its values as parameters, because those are copied
        // into the coroutine frame, while captures would die with the temporary lambda at the end
        // of this statement.
        [](QPointer<ApiService> self, std::shared_ptr<SharedRefresh> shared) -> QCoro::Task<void> {
            bool ok = false;
            if (self) ok = co_await self->doRefresh();
            shared->result = ok;
            // Cleared before the gate opens, so a caller who wakes and asks again starts a new
            // refresh and does not get the old result.
            if (self && self->_refreshInFlight == shared) self->_refreshInFlight.reset();
            shared->finished.open();
        }(QPointer<ApiService>(this), pending);
    }
    // Without a refresh token doRefresh ends without waiting, and the gate is then already open
    // here; waiting for its signal would never end.
    if (!pending->finished.isOpen()) co_await qCoro(&pending->finished, &detail::Gate::opened);
    co_return pending->result;
}

QCoro::Task<bool> ApiService::doRefresh() {
    // Without a refresh token the result is false and no request is made.
    if (!_refreshToken || _refreshToken->isEmpty()) co_return false;
    QPointer<ApiService> self(this);
    // A copy of what is sent, to be compared with the member once the answer is in.
    const QString sent = *_refreshToken;
    try {
        const QJsonObject body{{QStringLiteral("refreshToken"), sent}};
        // Goes round send, whose handling of a 401 would ask for another refresh while this one is
        // still running.
        const Answer answer = co_await guarded("POST", QStringLiteral("/auth/refresh"), compact(body), Auth::none, false);
        if (!self || !isSuccess(answer.status)) co_return false;
        // A sign-out (or a new sign-in) while the answer was on its way wins: storing
        // these tokens would bring the old session back.
        if (_refreshToken != sent) co_return false;
        const QJsonObject data = objectOrEmpty(answer.body);
        const QString token = json::text(data.value(QStringLiteral("token")));
        if (token.isEmpty()) co_return false;
        co_await storeTokens(token, nonEmptyText(data.value(QStringLiteral("refreshToken"))), std::nullopt);
        co_return true;
    } catch (...) {
        // Network failures, timeouts and refused addresses all end here as false, which is how
        // refreshTokenCall can promise not to throw.
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> ApiService::refreshedAccessToken() {
    QPointer<ApiService> self(this);
    const bool ok = co_await refreshTokenCall();
    if (!ok || !self) co_return std::nullopt;
    // A copy: QCoro moves out of a non-const lvalue given to co_return, which would
    // leave the service without its token.
    co_return std::optional<QString>(_accessToken);
}

// --- transport ---

void ApiService::resetConnections() {
    QNetworkAccessManager* old = _httpClient;
    // The new client is in place before the old replies are aborted: abort emits finished at once,
    // and a coroutine resumed by it may send again straight away.
    _httpClient = new QNetworkAccessManager(this);
    if (!old) return;
    // Requests still running on the old client end now, as network errors.
    for (QNetworkReply* reply : old->findChildren<QNetworkReply*>()) reply->abort();
    // The replies are children of the old client and die with it; a ReplyPtr still holding one
    // then turns null.
    old->deleteLater();
}

QCoro::Task<ApiService::Answer> ApiService::guarded(QByteArray method, QString path, QByteArray body, Auth auth,
                                                    bool retryOnce) {
    co_return co_await rawSend(std::move(method), std::move(path), std::move(body), auth, retryOnce,
                               QPointer<ApiService>(this));
}

QCoro::Task<ApiService::Answer> ApiService::rawSend(QByteArray method, QString path, QByteArray body, Auth auth,
                                                    bool retryOnce, QPointer<ApiService> self) {
    // One deadline covers both attempts. If it were 20 s and the first attempt were allowed 5 s,
    // the second would get the remaining 15 s or so.
    QDeadlineTimer guard(_timings.guard.count());
    bool firstAttempt = true;
    while (true) {
        if (!self) throw networkError();
        const QUrl url(_baseUrl + path);
        // Every request carries a token or a password.
        if (const auto reason = http::insecureUrlReason(url))
            throw ApiException(api_failure::kInsecureAddress, *reason, std::nullopt, url.toDisplayString());
        // Headers are built now, so a second attempt carries the token current now.
        QNetworkRequest request(url);
        http::restrictRedirects(request);
        http::connectByPinnedAddress(request);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        if (auth == Auth::bearer && _accessToken)
            request.setRawHeader("Authorization", "Bearer " + _accessToken->toUtf8());

        // A GET goes out without the body; other methods, POST included, are sent as custom
        // requests with it.
        ReplyPtr reply(method == "GET" ? _httpClient->get(request) : _httpClient->sendCustomRequest(request, method, body));
        http::limitAnswerSize(reply.get());
        const bool mayRetry = firstAttempt && retryOnce;
        const Millis remaining(std::max<qint64>(0, guard.remainingTime()));
        // The short limit applies only while a second attempt is possible. A request that may not
        // be repeated gets all the time that is left.
        const Millis limit = mayRetry ? std::min(_timings.firstAttempt, remaining) : remaining;
        // A reply that has already finished will not emit the signal again, so waiting for it
        // would use up the whole limit.
        const bool finished = reply->isFinished() || co_await waitForSignal(reply.get(), &QNetworkReply::finished, limit);
        // The reply can be gone although the service lives, when another request has called
        // resetConnections in the meantime.
        if (!self || !reply) throw networkError();

        if (!finished) {
            // No second attempt once the overall deadline has passed; it would have no time to get
            // an answer.
            if (mayRetry && !guard.hasExpired()) {
                // A first attempt that hangs is usually a dead pooled connection: start
                // over on fresh connections.
                qInfo().noquote() << "[API] no answer from" << path << "in time, retrying on a fresh connection";
                // This also ends other requests still running on the old client, which then fail
                // as network errors.
                resetConnections();
                firstAttempt = false;
                continue;
            }
            // Stops the transfer; the caller gets the timeout and not the cancellation error that
            // abort sets.
            reply->abort();
            throw ApiException(api_failure::kTimedOut, QStringLiteral("no answer in time"));
        }

        if (http::answerTooLarge(reply.get())) throw ApiException(api_failure::kAnswerTooLarge, QStringLiteral("answer too large"));
        const QNetworkReply::NetworkError error = reply->error();
        // From here the tests go from specific to general. The redirect, handshake and socket
        // codes are all below 200, so isTransportError would otherwise report them as plain
        // network failures.
        if (error == QNetworkReply::InsecureRedirectError) throw ApiException(api_failure::kRedirected, QStringLiteral("redirected to another origin"));
        if (error == QNetworkReply::SslHandshakeFailedError) throw ApiException(api_failure::kNoSecureConnection, reply->errorString());
        if (isSocketError(error)) throw ApiException(api_failure::kNoInternet, reply->errorString());
        if (isTransportError(error)) throw ApiException(api_failure::kNetwork, reply->errorString());
        // Qt reports HTTP error statuses as codes above 200, for example
        // AuthenticationRequiredError (204) for a 401. Those pass the tests above, and the caller
        // gets the status and the body.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) throw networkError();
        co_return Answer{status.toInt(), reply->readAll()};
    }
}

QCoro::Task<ApiService::Answer> ApiService::send(QByteArray method, QString path, std::optional<QJsonObject> body,
                                                 Repeat repeat) {
    // Thrown before anything is sent and without passing decodeResponse, so the session-expired
    // handler does not run for a user who was not signed in.
    if (!isLoggedIn()) throw ApiException(api_failure::kSignInFirst, QStringLiteral("not signed in"), 401);
    QPointer<ApiService> self(this);

    // With an expiry of 12:00:00 and an earlyRefresh of 60 s, requests made after 11:59:00 refresh
    // first. The result is not looked at: if the refresh failed, the request still goes out and
    // the answer decides.
    if (_accessExpiresAt && _refreshToken &&
        _clock.now() > _accessExpiresAt->addMSecs(-_timings.earlyRefresh.count())) {
        co_await refreshTokenCall();
        if (!self) throw networkError();
    }

    // A request other than GET always carries a JSON object, "{}" when the caller has none, to
    // match the JSON content type.
    const QByteArray bytes = body ? compact(*body) : (method == "GET" ? QByteArray() : QByteArrayLiteral("{}"));
    // Kept to tell whether another request renewed the token meanwhile. If two requests sent with
    // token A both get a 401 and the first refresh stores B, the second sees that B differs from A
    // and simply repeats with B.
    const std::optional<QString> tokenUsed = _accessToken;
    const bool retryOnce = repeat == Repeat::safe;
    Answer answer = co_await rawSend(method, path, bytes, Auth::bearer, retryOnce, self);
    if (!self) throw networkError();

    if (answer.status == 401 && _refreshToken) {
        // Refresh only when nobody replaced the token meanwhile.
        if (!_accessToken || _accessToken == tokenUsed) {
            const bool refreshed = co_await refreshTokenCall();
            if (!self) throw networkError();
            // Hands the 401 on to decodeResponse, which ends the session.
            if (!refreshed) co_return answer;
        }
        // Repeated even under Repeat::never, which concerns requests left without an answer; here
        // the provider did answer, with a refusal. A second 401 is returned as it is, so there is
        // no loop.
        answer = co_await rawSend(method, path, bytes, Auth::bearer, retryOnce, self);
    }
    co_return answer;
}

QJsonObject ApiService::decodeResponse(const Answer& answer) {
    const QJsonObject data = objectOrEmpty(answer.body);
    if (isSuccess(answer.status)) return data;
    if (answer.status == 401) {
        // When several requests fail with 401 together, only the first finds a sign-in to clear
        // and runs the handler. The others just throw.
        if (isLoggedIn()) {
            fireAndForget(clearTokens());  // the in-memory tokens are gone at once
            if (_onSessionExpired) _onSessionExpired();
        }
        throw ApiException(api_failure::kSessionExpired, QStringLiteral("session expired"), 401);
    }
    // The provider's own text is shown as it is; without one the status picks the text.
    const QString text = json::text(data.value(QStringLiteral("error"))).trimmed();
    if (!text.isEmpty()) throw ApiException(api_failure::kProvider, text, answer.status);
    const QString log = QStringLiteral("HTTP %1").arg(answer.status);
    // Reached only when the answer has no error text. A 503 becomes kServerError, while a 400
    // becomes kHttp.
    switch (answer.status) {
    case 403: throw ApiException(api_failure::kForbidden, log, answer.status);
    case 404: throw ApiException(api_failure::kNotFound, log, answer.status);
    case 429: throw ApiException(api_failure::kTooManyRequests, log, answer.status);
    default:
        throw ApiException(answer.status >= 500 ? api_failure::kServerError : api_failure::kHttp, log, answer.status);
    }
}

QCoro::Task<QJsonObject> ApiService::getJson(QString path) {
    QPointer<ApiService> self(this);
    const Answer answer = co_await send("GET", path, std::nullopt, Repeat::safe);
    // decodeResponse reads and clears members, so the service has to be alive at this point.
    if (!self) throw networkError();
    co_return decodeResponse(answer);
}

QCoro::Task<QJsonObject> ApiService::postJson(QString path, std::optional<QJsonObject> body, Repeat repeat) {
    QPointer<ApiService> self(this);
    const Answer answer = co_await send("POST", path, std::move(body), repeat);
    if (!self) throw networkError();
    co_return decodeResponse(answer);
}

// --- operations ---

QCoro::Task<void> ApiService::login(QString username, QString password) {
    QPointer<ApiService> self(this);
    const QJsonObject body{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    // A 401 here means refused credentials, not an expired session. It does not reach
    // decodeResponse, so tokens already held stay as they are.
    const Answer answer = co_await guarded("POST", QStringLiteral("/auth/login"), compact(body), Auth::none, false);
    if (!self) throw networkError();
    const QJsonObject data = objectOrEmpty(answer.body);
    if (!isSuccess(answer.status)) {
        const QString text = json::text(data.value(QStringLiteral("error"))).trimmed();
        if (!text.isEmpty()) throw ApiException(api_failure::kProvider, text, answer.status);
        throw ApiException(api_failure::kSignInHttp, QStringLiteral("sign-in: HTTP %1").arg(answer.status),
                           answer.status);
    }
    const QString token = json::text(data.value(QStringLiteral("token")));
    // A success status without a token still counts as a failed sign-in, and nothing is stored.
    if (token.isEmpty()) throw ApiException(api_failure::kNoSession, QStringLiteral("sign-in: no token in the answer"));
    co_await storeTokens(token, nonEmptyText(data.value(QStringLiteral("refresh_token"))),
                         json::integer(data.value(QStringLiteral("expires_in"))));
}

QCoro::Task<UserProfile> ApiService::getProfile() {
    co_return UserProfile::fromJson(co_await getJson(QStringLiteral("/user/profile")));
}

QCoro::Task<QList<VpnServer>> ApiService::vpnServers() {
    co_return parseServers(co_await getJson(QStringLiteral("/vpn/servers")));
}

QCoro::Task<GeoPosition> ApiService::geoip() {
    co_return GeoPosition::fromJson(co_await getJson(QStringLiteral("/vpn/geoip")));
}

// Closing tunnels twice closes them once: a repeat is harmless.
QCoro::Task<void> ApiService::vpnDisconnect() {
    co_await postJson(QStringLiteral("/vpn/disconnect"), std::nullopt, Repeat::safe);
}

QCoro::Task<WgTunnelConfig> ApiService::wgConnect(QString client, QString deviceId, QString deviceName,
                                                  QString publicKey, QString serverId) {
    const QJsonObject body = wgConnectBody(client, deviceId, deviceName, publicKey, serverId);
    // Each connect registers a tunnel at the provider: a slow answer is waited for, not
    // asked for again.
    co_return WgTunnelConfig::fromJson(co_await postJson(QStringLiteral("/vpn/wg/connect"), body, Repeat::never));
}

QCoro::Task<void> ApiService::wgDisconnect(QString publicKey, QString serverId) {
    const QJsonObject body{{QStringLiteral("server_id"), serverIdValue(serverId)},
                           {QStringLiteral("public_key"), publicKey}};
    co_await postJson(QStringLiteral("/vpn/wg/disconnect"), body, Repeat::safe);
}

// "42" becomes the number 42 and "de-1" stays text.
QJsonValue ApiService::serverIdValue(const QString& serverId) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(serverId).hasMatch()) {
        bool ok = false;
        const qint64 n = serverId.toLongLong(&ok);
        // Digits beyond the 64-bit range, from 9223372036854775808 up, fail to convert and are
        // sent as text, so no digit is lost.
        if (ok) return QJsonValue(n);
    }
    return QJsonValue(serverId);
}

QJsonObject ApiService::wgConnectBody(const QString& client, const QString& deviceId, const QString& deviceName,
                                      const QString& publicKey, const QString& serverId) {
    QJsonObject body{{QStringLiteral("server_id"), serverIdValue(serverId)},
                     {QStringLiteral("public_key"), publicKey},
                     {QStringLiteral("device_id"), deviceId}};
    // Empty optional values are left out of the body and not sent as empty text.
    if (!deviceName.isEmpty()) body.insert(QStringLiteral("device_name"), deviceName);
    if (!client.isEmpty()) body.insert(QStringLiteral("client"), client);
    return body;
}

QList<VpnServer> ApiService::parseServers(const QJsonObject& answer) {
    const QJsonValue list = answer.value(QStringLiteral("servers"));
    // A missing or null list means no servers; any other non-array is an error, so a changed
    // answer format is not mistaken for an empty list.
    if (list.isNull() || list.isUndefined()) return {};
    if (!list.isArray()) throw FormatException(QStringLiteral("The server list has an unexpected form."));

    QList<VpnServer> servers;
    for (const QJsonValue& entry : list.toArray()) {
        // An entry that is not an object is skipped, so it does not cost the user the rest of the
        // list.
        if (!entry.isObject()) continue;
        const QJsonObject o = entry.toObject();
        const QString name = json::text(o.value(QStringLiteral("name"))).trimmed();
        const QString city = json::text(o.value(QStringLiteral("city"))).trimmed();
        const QString hostname = json::text(o.value(QStringLiteral("hostname"))).trimmed();

        VpnServer s;
        s.id = json::text(o.value(QStringLiteral("id")));
        // Upper case, because countryName and regionOf compare exactly: "de" would miss its name
        // in the table.
        s.countryCode = json::text(o.value(QStringLiteral("country_code"))).toUpper();
        // With an empty name and the city "Berlin" the server is shown as "Berlin"; with both
        // empty the host name is used.
        s.name = firstNonEmpty({name, city, hostname});
        s.city = firstNonEmpty({city, hostname});
        s.country = countryName(s.countryCode);
        s.ip = json::text(o.value(QStringLiteral("ip")));
        s.region = regionOf(s.countryCode);
        const QJsonValue online = o.value(QStringLiteral("online"));
        // Only an explicit JSON false marks a server as offline; a missing or non-boolean value
        // counts as online.
        s.online = !(online.isBool() && !online.toBool());
        s.lat = GeoPosition::parseCoordinate(o.value(QStringLiteral("lat")));
        s.lon = GeoPosition::parseCoordinate(o.value(QStringLiteral("lon")));
        const QJsonValue wg = o.value(QStringLiteral("wg"));
        // The opposite default: WireGuard support must be stated with a JSON true, and anything
        // else counts as no support.
        s.wireGuard = wg.isBool() && wg.toBool();
        servers.append(s);
    }
    return servers;
}

}  // namespace halvex
