#pragma once
// Keeps the branding record in force: starts from the copy cached in the preference
// store (or the neutral default), fetches a fresh copy for the signed-in user, persists
// it, and remembers the measured tone of its logo.
//
// Nothing here throws to its callers: network, decoding and storage failures keep the
// record in force and write a "[Branding] …" debug line. A fetch that started before a
// reset() (sign-out) is dropped, so an old user's brand never comes back.

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/branding/branding.h"
#include "core/branding/logo_tone.h"

namespace halvex {

class PreferenceStore;

class BrandingService : public QObject {
    Q_OBJECT
public:
    static inline const QString kBrandingKey = QStringLiteral("branding_v1");
    static inline const QString kLogoToneKey = QStringLiteral("branding_logo_tone_v1");
    static constexpr std::chrono::milliseconds kFetchTimeout{8000};

    // Awaited with a new record before it is applied (e.g. to measure its logo).
    using PrepareStep = std::function<QCoro::Task<void>(const Branding&)>;
    // Answers a refreshed access token, or none when the sign-in cannot be refreshed.
    using TokenRefresher = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit BrandingService(QObject* parent = nullptr);

    // The one app-wide instance, created on first use.
    static BrandingService& instance();

    // Wiring, done once at start-up (and by tests).
    void setPreferences(PreferenceStore* store) { _preferences = store; }
    PreferenceStore* preferences() const { return _preferences; }
    // The provider API base URL; "/branding" is appended to it as text.
    void setBaseUrl(const QString& baseUrl) { _baseUrl = baseUrl; }
    void setFetchTimeout(std::chrono::milliseconds limit) { _fetchTimeout = limit; }

    const Branding& current() const { return _current; }
    int generation() const { return _generation; }
    const std::optional<QString>& rememberedLogoUrl() const { return _rememberedLogoUrl; }
    const std::optional<LogoTone>& rememberedLogoTone() const { return _rememberedLogoTone; }

    // Reads the cached record and the remembered logo tone; returns current().
    Branding load();
    // Fetches the signed-in user's record and applies it when it differs; returns
    // current() in every case.
    QCoro::Task<Branding> refresh(QString token, PrepareStep prepare = {}, TokenRefresher refreshToken = {});
    // Makes the record current and persists it.
    void apply(const Branding& branding);
    // Back to the default record; drops the cache and any fetch still running.
    void reset();

    void rememberLogoTone(const QString& url, const LogoTone& tone);
    std::optional<LogoTone> logoToneFor(const QString& url) const;

signals:
    // The record in force changed (apply with another record, load, reset).
    void currentChanged();

private:
    struct FetchAnswer {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<FetchAnswer> fetch(const QString& token);
    QCoro::Task<Branding> refreshUnguarded(QString token, PrepareStep prepare, TokenRefresher refreshToken);
    void setCurrent(const Branding& branding);
    void forgetLogoTone();

    PreferenceStore* _preferences = nullptr;
    QString _baseUrl;
    std::chrono::milliseconds _fetchTimeout = kFetchTimeout;
    QNetworkAccessManager _network;

    Branding _current;
    int _generation = 0;
    std::optional<QString> _rememberedLogoUrl;
    std::optional<LogoTone> _rememberedLogoTone;
};

}  // namespace halvex
