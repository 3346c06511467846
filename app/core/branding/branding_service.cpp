/*
 * Holds the current brand record and one logo tone, both mirrored in the preference store when one
 * is set. load fills them from storage; refresh fetches a record, retries once with a new token
 * after a 401, lets the caller's prepare step run, and then applies the result. The generation
 * counter ties these together: reset raises it, and a refresh compares it after its waits to see
 * whether its answer is still wanted. Since the service can be destroyed during a wait, the
 * coroutines check a QPointer before touching members again.
 */
#include "core/branding/branding_service.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <stdexcept>

#include "core/platform/preference_store.h"
#include "core/platform/provider_http.h"
#include "core/platform/reply_deadline.h"

namespace halvex {
namespace {

void logLine(const QString& text) { qDebug().noquote() << QStringLiteral("[Branding] ") + text; }

QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A JSON object from a stored text; throws for text that is not JSON at all, answers
// none for JSON of another shape.
std::optional<QJsonObject> storedObject(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("unreadable JSON: " + error.errorString().toStdString());
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

// Texts only: a value of another type reads as absent.
std::optional<QString> readText(const PreferenceStore& store, const QString& key) {
    const QVariant value = store.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

}  // namespace

BrandingService::BrandingService(QObject* parent) : QObject(parent) {}

BrandingService& BrandingService::instance() {
    static BrandingService* service = new BrandingService();  // lives as long as the process
    return *service;
}

void BrandingService::setCurrent(const Branding& branding) {
    if (branding == _current) return;
    _current = branding;
    emit currentChanged();
}

Branding BrandingService::load() {
    try {
        // Everything is read into locals first, so a throw halfway leaves no mix of old and new
        // members. Starting from _current means that an absent cache leaves the record as it is.
        Branding loaded = _current;
        std::optional<QString> toneUrl;
        std::optional<LogoTone> tone;
        if (_preferences) {
            if (auto cached = storedObject(readText(*_preferences, kBrandingKey)))
                loaded = Branding::fromJson(*cached);
            if (auto stored = storedObject(readText(*_preferences, kLogoToneKey))) {
                const QJsonValue url = stored->value(QStringLiteral("url"));
                auto parsed = LogoTone::fromJson(*stored);
                // A tone is valid only for the image it was measured on: one stored for "a.png" is
                // ignored when the cached brand now names "b.png", and the logo has to be measured
                // again.
                if (parsed && url.isString() && loaded.logoUrl() == url.toString()) {
                    toneUrl = url.toString();
                    tone = parsed;
                }
            }
        }
        // Set before setCurrent, so that a handler of currentChanged which asks logoToneFor
        // already gets the tone of the loaded logo.
        _rememberedLogoUrl = toneUrl;
        _rememberedLogoTone = tone;
        setCurrent(loaded);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("load failed, using neutral default: ") + describe(e));
        _rememberedLogoUrl.reset();
        _rememberedLogoTone.reset();
        setCurrent(Branding());
    }
    return _current;
}

QCoro::Task<BrandingService::FetchAnswer> BrandingService::fetch(const QString& token) {
    const QUrl url(_baseUrl + QStringLiteral("/branding"));
    // Checked before the request is built, because the request carries the user's bearer token.
    if (const auto reason = http::insecureUrlReason(url)) throw std::runtime_error(reason->toStdString());
    QNetworkRequest request(url);
    http::restrictRedirects(request);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Deleted later: the reply may still be inside its own finished() signal here.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    http::limitAnswerSize(reply.get());
    const bool timedOut = co_await finishWithin(reply.get(), _fetchTimeout);
    if (timedOut) throw std::runtime_error("the branding request timed out");
    if (http::answerTooLarge(reply.get())) throw std::runtime_error("the branding answer is too large");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status means that no HTTP answer arrived, and only that is thrown as a network
    // failure. Statuses such as 401 or 500 are returned as data for refreshUnguarded to judge.
    if (!status.isValid()) throw std::runtime_error(reply->errorString().toStdString());
    co_return FetchAnswer{status.toInt(), reply->readAll()};
}

QCoro::Task<Branding> BrandingService::refresh(QString token, PrepareStep prepare,
                                               TokenRefresher refreshToken) {
    QPointer<BrandingService> self(this);
    try {
        co_return co_await refreshUnguarded(std::move(token), std::move(prepare), std::move(refreshToken));
    } catch (const std::exception& e) {
        if (self) logLine(QStringLiteral("refresh failed, keeping current: ") + describe(e));
    }
    // The service may have gone while the refresh was waiting; its record is then out of reach and
    // a default one is returned.
    co_return self ? Branding(self->_current) : Branding();
}

// Results are returned as copies (Branding(_current)): QCoro moves from a named lvalue
// given to co_return, which would empty the record in force.
QCoro::Task<Branding> BrandingService::refreshUnguarded(QString token, PrepareStep prepare,
                                                        TokenRefresher refreshToken) {
    if (token.isEmpty()) co_return Branding(_current);
    QPointer<BrandingService> self(this);
    // Remembered to notice a sign-out during the waits below. If this is 3 and reset() makes the
    // counter 4 while the answer is on its way, the comparison fails and the fetched record is
    // dropped.
    const int startedAt = _generation;

    FetchAnswer answer = co_await fetch(token);
    if (!self) co_return Branding();
    if (answer.status == 401) {
        // One retry only: a second 401 falls through to the status test below and the current
        // record stays. Without a refresher, or when it gives no token, the method stops here.
        std::optional<QString> fresh;
        if (refreshToken) fresh = co_await refreshToken();
        if (!self) co_return Branding();
        if (!fresh || fresh->isEmpty()) co_return Branding(_current);
        answer = co_await fetch(*fresh);
        if (!self) co_return Branding();
    }
    if (answer.status < 200 || answer.status > 299) co_return Branding(_current);
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (!document.isObject()) co_return Branding(_current);

    const Branding fetched = Branding::fromJson(document.object());
    if (_generation != startedAt) co_return Branding(_current);
    // An unchanged record ends here, which spares the prepare step, the signal and a write to
    // storage.
    if (fetched == _current) co_return Branding(_current);

    if (prepare) {
        try {
            co_await prepare(fetched);
        } catch (const std::exception& e) {
            // A failed preparation does not hold back the brand; the record is still applied
            // below.
            if (self) logLine(QStringLiteral("new logo not prepared: ") + describe(e));
        }
        if (!self) co_return Branding();
        // Asked again because the prepare step may wait for a whole logo download, time enough for
        // a sign-out.
        if (_generation != startedAt) co_return Branding(_current);
    }
    apply(fetched);
    co_return Branding(_current);
}

void BrandingService::apply(const Branding& branding) {
    // The prepare step may already have remembered the tone of the incoming logo, so the tone is
    // forgotten only when it belongs to a different URL.
    if (_rememberedLogoUrl && _rememberedLogoUrl != branding.logoUrl()) forgetLogoTone();
    // Made current before it is stored, so a failed write costs only the cached copy and the new
    // brand still holds for this run.
    setCurrent(branding);
    if (!_preferences) return;
    try {
        _preferences->setValue(
            kBrandingKey, QString::fromUtf8(QJsonDocument(branding.toJson()).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("persist failed: ") + describe(e));
    }
}

void BrandingService::reset() {
    // Raised before currentChanged can fire, so a refresh resumed from then on already sees that
    // its answer is out of date.
    ++_generation;
    forgetLogoTone();
    setCurrent(Branding());
    if (!_preferences) return;
    try {
        _preferences->remove(kBrandingKey);
    } catch (...) {
    }
}

void BrandingService::forgetLogoTone() {
    _rememberedLogoUrl.reset();
    _rememberedLogoTone.reset();
    if (!_preferences) return;
    try {
        _preferences->remove(kLogoToneKey);
    } catch (...) {
    }
}

void BrandingService::rememberLogoTone(const QString& url, const LogoTone& tone) {
    // There is room for one logo: a new URL replaces the previous pair. The URL is stored beside
    // the tone's own fields because load matches it against the cached brand.
    _rememberedLogoUrl = url;
    _rememberedLogoTone = tone;
    if (!_preferences) return;
    QJsonObject stored = tone.toJson();
    stored.insert(QStringLiteral("url"), url);
    try {
        _preferences->setValue(kLogoToneKey,
                               QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("persist failed: ") + describe(e));
    }
}

std::optional<LogoTone> BrandingService::logoToneFor(const QString& url) const {
    if (_rememberedLogoUrl == url) return _rememberedLogoTone;
    return std::nullopt;
}

}  // namespace halvex
