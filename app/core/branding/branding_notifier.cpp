/*
 * Exposes the service's brand record to QML and publishes what is learnt about its logo. refresh
 * hands the service a prepare step that downloads and measures a new logo before the record
 * changes; the finding waits in shared holders until the service answers, then goes to the tone or
 * failure slot just ahead of the new state. Logos already on screen go through
 * measureDisplayedLogo, which asks the service's memory before the network. The setters signal
 * only a real change, and coroutines take their own hold on what they need after a wait.
 */
#include "core/branding/branding_notifier.h"

#include <QScopeGuard>
#include <QSet>

#include <QCoroNetworkReply>
#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "core/platform/async.h"
#include "core/platform/provider_http.h"
#include "core/platform/reply_deadline.h"
#include "core/platform/qml_singleton_source.h"

namespace halvex {
namespace {

void logLine(const QString& text) { qDebug().noquote() << QStringLiteral("[Branding] ") + text; }

}  // namespace

void LogoToneSlot::set(std::optional<Pair> value) {
    if (value == _value) return;
    _value = std::move(value);
    emit changed();
}

QColor LogoToneSlot::bandFor(const QColor& background) const {
    if (!_value) return Qt::transparent;
    const auto band = logoBandFor(_value->first, background.rgba());
    return band ? QColor::fromRgba(*band) : QColor(Qt::transparent);
}

void BrandLogoFailedSlot::set(std::optional<QString> url) {
    if (url == _value) return;
    _value = std::move(url);
    emit changed();
}

BrandLogoImages::BrandLogoImages(QString cacheDir, QObject* parent)
    : QObject(parent), _network(std::move(cacheDir)) {}

QCoro::Task<QByteArray> BrandLogoImages::fetch(QString url, std::chrono::milliseconds limit) {
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != u"https" && scheme != u"http"))
        throw LogoError("The logo address is not a web address.");
    QNetworkRequest request{address};
    // Deleted later: the reply may still be inside its own finished() signal here.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    // The timeout is tested first so that it surfaces as LogoTimeout, which refresh passes over
    // without marking the logo failed; other errors do mark it.
    const bool timedOut = co_await finishWithin(reply.get(), limit);
    if (timedOut) throw LogoTimeout("the logo download timed out");
    if (http::answerTooLarge(reply.get())) throw LogoError("The logo is too large.");
    if (reply->error() != QNetworkReply::NoError) throw LogoError(reply->errorString().toStdString());
    co_return reply->readAll();
}

QCoro::Task<LogoTone> BrandLogoImages::measure(QString url, std::chrono::milliseconds limit) {
    const QByteArray data = co_await fetch(std::move(url), limit);
    co_return measureLogo(data);
}

BrandingNotifier::BrandingNotifier(BrandingService& service, std::shared_ptr<LogoToneSlot> tone,
                                   std::shared_ptr<BrandLogoFailedSlot> failed,
                                   std::shared_ptr<BrandLogoImages> images, QObject* parent)
    : QObject(parent),
      _service(service),
      _tone(std::move(tone)),
      _failed(std::move(failed)),
      _images(std::move(images)),
      _state(service.current()) {
    connect(_failed.get(), &BrandLogoFailedSlot::changed, this, &BrandingNotifier::logoShownChanged);
    connect(this, &BrandingNotifier::stateChanged, this, &BrandingNotifier::logoShownChanged);
}

BrandingNotifier* BrandingNotifier::create(QQmlEngine*, QJSEngine*) {
    return qmlSingletonFromSource<BrandingNotifier>();
}

void BrandingNotifier::setState(const Branding& branding) {
    if (branding == _state) return;
    _state = branding;
    emit stateChanged();
}

// A failure counts only for its own URL: with "a.png" failed, a brand whose logo is "b.png" still
// shows it. hasLogo() is needed because an absent URL also differs from a failed one.
bool BrandingNotifier::logoShown() const { return _state.hasLogo() && _failed->value() != _state.logoUrl(); }

QCoro::Task<void> BrandingNotifier::refresh(QString token, bool live,
                                            BrandingService::TokenRefresher refreshToken) {
    QPointer<BrandingNotifier> self(this);
    // What the prepare step learnt about the new logo, published with the new brand.
    auto heldTone = std::make_shared<std::optional<LogoToneSlot::Pair>>();
    auto heldFailure = std::make_shared<std::optional<QString>>();

    BrandingService::PrepareStep prepare;
    if (live) {
        BrandingService* service = &_service;
        std::shared_ptr<BrandLogoImages> images = _images;
        const auto limit = _logoTimeout;
        // This lambda is a coroutine, so its captures live in the closure and not in the coroutine
        // frame; the service keeps the closure in its own frame while awaiting it. It captures no
        // `this`, since the notifier may be destroyed during the download.
        prepare = [service, images, limit, heldTone, heldFailure](const Branding& next) -> QCoro::Task<void> {
            if (!next.hasLogo() || next.logoUrl() == service->current().logoUrl()) co_return;
            const QString url = *next.logoUrl();
            try {
                const LogoTone tone = co_await images->measure(url, limit);
                service->rememberLogoTone(url, tone);
                *heldTone = LogoToneSlot::Pair{tone, url};
            } catch (const LogoTimeout&) {
                // Given up quietly; the logo component measures it when first shown.
            } catch (const std::exception& e) {
                logLine(QStringLiteral("new logo could not be loaded: ") + QString::fromUtf8(e.what()));
                *heldFailure = url;
            }
        };
    }

    const Branding result =
        co_await _service.refresh(std::move(token), std::move(prepare), std::move(refreshToken));
    if (!self) co_return;
    // The result may not be the record that was prepared: a reset() during the download yields the
    // default one, and the finding is then dropped. The slots are filled before setState so that
    // handlers of stateChanged already read the matching tone or failure.
    if (*heldTone && heldTone->value().second == result.logoUrl()) _tone->set(*heldTone);
    if (*heldFailure && *heldFailure == result.logoUrl()) _failed->set(*heldFailure);
    setState(result);
}

QCoro::Task<void> BrandingNotifier::measureDisplayedLogo(QString url) {
    if (url.isEmpty() || (_tone->value() && _tone->value()->second == url)) co_return;
    if (auto known = _service.logoToneFor(url)) {
        _tone->set(LogoToneSlot::Pair{*known, url});
        co_return;
    }
    // Every logo place asks on first show: one measurement per URL at a time, app-wide.
    static QSet<QString> measuring;
    // A second caller does not wait; it learns the outcome from the slots' changed signals. The
    // set has no lock, so calls must stay on one thread.
    if (measuring.contains(url)) co_return;
    measuring.insert(url);
    // Runs on success and failure alike; a URL left in the set would not be measured again until
    // the app restarts.
    const auto done = qScopeGuard([url] { measuring.remove(url); });
    // Held here: the holders outlive the download even if the notifier goes first.
    std::shared_ptr<LogoToneSlot> tone = _tone;
    std::shared_ptr<BrandLogoFailedSlot> failed = _failed;
    std::shared_ptr<BrandLogoImages> images = _images;
    // A plain pointer, unlike the holders above: the service must outlive the download, as the one
    // from BrandingService::instance() does.
    BrandingService* service = &_service;
    try {
        const LogoTone measured = co_await images->measure(url, _logoTimeout);
        service->rememberLogoTone(url, measured);
        tone->set(LogoToneSlot::Pair{measured, url});
    } catch (const std::exception& e) {
        // A timeout has no clause of its own here, so unlike in refresh it marks the logo failed.
        logLine(QStringLiteral("logo could not be loaded: ") + QString::fromUtf8(e.what()));
        failed->set(url);
    }
}

void BrandingNotifier::logoDisplayed(const QString& url) { fireAndForget(measureDisplayedLogo(url)); }

// The service goes first: its raised generation makes a refresh still under way come back with the
// record in force instead of the old user's brand.
void BrandingNotifier::reset() {
    _service.reset();
    setState(Branding());
}

}  // namespace halvex
