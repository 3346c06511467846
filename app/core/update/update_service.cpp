/*
 * Asks the provider for the current version and decides whether it is newer than the running
 * build. check lets callers share a check that is already running, runCheck owns the shared record
 * and wakes them, and innerCheck applies the throttle, sends the request and judges the answer.
 * The time of the last usable answer and a pending mark live in the preferences, which may be
 * absent, and steer the next unforced check. The service may be destroyed during a wait, so a
 * QPointer is tested before members are used again.
 */
#include "core/update/update_service.h"

#include "core/platform/async.h"
#include "core/platform/clock.h"
#include "core/platform/package_info.h"
#include "core/platform/preference_store.h"
#include "core/platform/provider_http.h"
#include "core/platform/reply_deadline.h"

#include <QDebug>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

namespace halvex {

// A version record is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxVersionAnswerBytes = 64 * 1024;

// One running check, awaited by every caller that arrives while it runs.
struct UpdateService::SharedCheck {
    detail::Gate finished;
    // Read only once the gate is open; by then either the result or the error is set.
    std::optional<UpdateCheckResult> result;
    std::exception_ptr error;
};

UpdateService::UpdateService(QString baseUrl, PreferenceStore* preferences, const PackageInfo& package,
                             const Clock& clock, UpdateTimings timings, QObject* parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _preferences(preferences), _package(package), _clock(clock),
      _timings(timings) {}

UpdateService::~UpdateService() = default;

QString UpdateService::endpoint() const {
    // The path is joined as text, so a base URL ending in a slash would give two slashes in a row.
    QUrl url(_baseUrl + QStringLiteral("/app/version"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), kPlatform);
    url.setQuery(query);
    return url.toString();
}

QCoro::Task<UpdateCheckResult> UpdateService::check(bool force) {
    QPointer<UpdateService> self(this);
    // The local pointer keeps the record alive after runCheck has dropped it from _inFlight.
    if (std::shared_ptr<SharedCheck> running = _inFlight) {
        // A gate that is already open will not signal again, so waiting on it could hang.
        if (!running->finished.isOpen()) co_await qCoro(&running->finished, &detail::Gate::opened);
        if (running->error) std::rethrow_exception(running->error);
        // A copy: QCoro moves from what co_return is given, and others read the result too.
        if (!(force && running->result->status == UpdateCheckStatus::throttled))
            co_return UpdateCheckResult(*running->result);
        // Reached when a forced caller joined a check that was throttled; it goes on to a check of
        // its own, provided the service still exists.
        if (!self) co_return UpdateCheckResult{};
    }
    co_return co_await runCheck(force);
}

QCoro::Task<UpdateCheckResult> UpdateService::runCheck(bool force) {
    QPointer<UpdateService> self(this);
    auto shared = std::make_shared<SharedCheck>();
    // Set before the first wait, so that a caller arriving meanwhile joins this check.
    _inFlight = shared;
    try {
        shared->result = co_await innerCheck(force);
    } catch (...) {
        shared->error = std::current_exception();
    }
    // Cleared before the gate opens, so that nobody joins a finished check and a woken caller can
    // start a new one. The comparison keeps a newer check's record from being dropped here.
    if (self && _inFlight == shared) _inFlight.reset();
    shared->finished.open();
    // Rethrown only after the gate is open; otherwise the waiting callers would never wake.
    if (shared->error) std::rethrow_exception(shared->error);
    co_return UpdateCheckResult(*shared->result);
}

bool UpdateService::isThrottled() const {
    if (!_preferences) return false;
    const std::optional<qint64> lastCheck = _preferences->getInt(kLastCheckKey);
    // A pending mark lifts the throttle, whatever the time of the last check.
    if (!lastCheck || _preferences->getBool(kPendingKey).value_or(false)) return false;
    const qint64 since = toEpochMs(_clock.now()) - *lastCheck;
    // With a throttle of 1000 ms, 999 ms since the last check is throttled and 1000 is not. A
    // negative value, from a clock set back, does not block the check.
    return since >= 0 && since < _timings.throttle.count();
}

QCoro::Task<UpdateCheckResult> UpdateService::innerCheck(bool force) {
    if (!force && isThrottled()) co_return UpdateCheckResult{UpdateCheckStatus::throttled, {}, {}};

    QPointer<UpdateService> self(this);
    const AppVersion current = AppVersion::fromPlatform(_package);
    QJsonObject answer;
    try {
        QNetworkRequest request{QUrl(endpoint())};
        request.setRawHeader("Accept", "application/json");
        // The client belongs to this check, not to the service: a service disposed
        // meanwhile leaves the request to finish, and the check then changes nothing.
        // Both go later, since this resumes inside the reply's own finished() signal.
        const std::unique_ptr<QNetworkAccessManager, void (*)(QObject*)> client(
            new QNetworkAccessManager, [](QObject* o) { o->deleteLater(); });
        // Declared after the client, so it is released first and the reply is deleted before the
        // manager that owns it.
        const std::unique_ptr<QNetworkReply, void (*)(QObject*)> reply(client->get(request),
                                                                       [](QObject* o) { o->deleteLater(); });
        http::limitAnswerSize(reply.get(), kMaxVersionAnswerBytes);
        const bool timedOut = co_await finishWithin(reply.get(), _timings.checkLimit);
        if (!self) co_return UpdateCheckResult{};
        // Time limit and size are tested before the status, because a reply cut short can already
        // carry a 200.
        if (timedOut) throw TimeoutException(QStringLiteral("no answer within the time limit"));
        if (http::answerTooLarge(reply.get()))
            throw std::runtime_error("the version answer is larger than 64 KiB");
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that no HTTP answer came, as with a refused connection. A 404 does have
        // one and ends in the next line without a log entry.
        if (!status.isValid()) throw std::runtime_error(reply->errorString().toStdString());
        if (status.toInt() < 200 || status.toInt() > 299) co_return UpdateCheckResult{};
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error("malformed JSON: " + parseError.errorString().toStdString());
        if (!document.isObject()) co_return UpdateCheckResult{};
        answer = document.object();
    } catch (...) {
        qDebug().noquote() << "[Update] check failed:" << describeCurrentException();
        co_return UpdateCheckResult{};
    }

    const UpdateInfo info = UpdateInfo::fromJson(answer);
    // Reached only with a JSON object from a 2xx answer. A failed check leaves the old time in
    // place and so does not throttle the next one.
    if (_preferences) _preferences->setInt(kLastCheckKey, toEpochMs(_clock.now()));
    if (info.isNewerThan(current.build)) {
        // A required update sets the pending mark, so unforced checks keep asking the provider. An
        // optional one clears it, and the throttle applies again.
        if (info.required)
            markUpdateStarted();
        else
            markPostponed();
        co_return UpdateCheckResult{UpdateCheckStatus::available, info, current};
    }
    markPostponed();
    co_return UpdateCheckResult{UpdateCheckStatus::upToDate, info, current};
}

void UpdateService::markUpdateStarted() {
    if (_preferences) _preferences->setBool(kPendingKey, true);
}

void UpdateService::markPostponed() {
    if (_preferences) _preferences->remove(kPendingKey);
}

}  // namespace halvex
