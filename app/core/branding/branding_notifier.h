#pragma once
// The branding record as screens see it, and the holders around the brand logo. The
// app-wide slots that hold them are in branding_providers.h.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/branding/branding.h"
#include "core/branding/branding_service.h"
#include "core/branding/logo_image_cache.h"
#include "core/branding/logo_tone.h"

class QQmlEngine;
class QJSEngine;

namespace halvex {

// The logo's measured tone and the URL it belongs to, or none.
class LogoToneSlot : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogoTone)
    QML_UNCREATABLE("provided by the app")
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    // Width over height of the measured logo; 1 while none is known.
    Q_PROPERTY(double aspect READ aspect NOTIFY changed)
public:
    using Pair = std::pair<LogoTone, QString>;
    using QObject::QObject;

    const std::optional<Pair>& value() const { return _value; }
    void set(std::optional<Pair> value);
    QString url() const { return _value ? _value->second : QString(); }
    bool known() const { return _value.has_value(); }
    double aspect() const { return _value ? _value->first.aspect() : 1.0; }

    // The band behind the logo on a background; transparent when none is needed.
    Q_INVOKABLE QColor bandFor(const QColor& background) const;

signals:
    void changed();

private:
    std::optional<Pair> _value;
};

// The logo URL that could not be loaded, or none.
class BrandLogoFailedSlot : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandLogoFailed)
    QML_UNCREATABLE("provided by the app")
    Q_PROPERTY(QString url READ url NOTIFY changed)
public:
    using QObject::QObject;
    const std::optional<QString>& value() const { return _value; }
    void set(std::optional<QString> url);
    QString url() const { return _value.value_or(QString()); }
    // Called when the app returns to the foreground, so a failed logo is tried again.
    Q_INVOKABLE void clear() { set(std::nullopt); }
    // A logo image that could not be shown: every logo place falls back to the shield.
    Q_INVOKABLE void markFailed(const QString& url) {
        if (_value != url) set(url);
    }

signals:
    void changed();

private:
    std::optional<QString> _value;
};

// The download was given up because it took longer than the limit.
class LogoTimeout : public LogoError {
public:
    using LogoError::LogoError;
};

// Downloads logo images through a disk cache, so a logo seen once shows offline too.
class BrandLogoImages : public QObject {
    Q_OBJECT
public:
    // `cacheDir` empty: the app's cache folder.
    explicit BrandLogoImages(QString cacheDir = {}, QObject* parent = nullptr);

    // The encoded image. Only http and https addresses are fetched: the address comes
    // from the provider and must not reach local files. Throws LogoTimeout after
    // `limit`, LogoError for other failures.
    QCoro::Task<QByteArray> fetch(QString url, std::chrono::milliseconds limit);
    // Fetch and measure.
    QCoro::Task<LogoTone> measure(QString url, std::chrono::milliseconds limit);

private:
    CachedImageNetwork _network;
};

class BrandingNotifier : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Brand)
    QML_SINGLETON
    Q_PROPERTY(QString brandName READ brandName NOTIFY stateChanged)
    Q_PROPERTY(QString vpnLabel READ vpnLabel NOTIFY stateChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY stateChanged)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor NOTIFY stateChanged)
    Q_PROPERTY(QString logoUrl READ logoUrl NOTIFY stateChanged)
    Q_PROPERTY(QString supportUrl READ supportUrl NOTIFY stateChanged)
    Q_PROPERTY(QString supportEmail READ supportEmail NOTIFY stateChanged)
    Q_PROPERTY(bool hasLogo READ hasLogo NOTIFY stateChanged)
    Q_PROPERTY(bool hasSupportUrl READ hasSupportUrl NOTIFY stateChanged)
    Q_PROPERTY(bool hasSupportEmail READ hasSupportEmail NOTIFY stateChanged)
    Q_PROPERTY(bool logoShown READ logoShown NOTIFY logoShownChanged)
    Q_PROPERTY(halvex::LogoToneSlot* logoTone READ logoTone CONSTANT)
    Q_PROPERTY(halvex::BrandLogoFailedSlot* logoFailed READ logoFailed CONSTANT)
public:
    static constexpr std::chrono::milliseconds kLogoTimeout{10000};

    BrandingNotifier(BrandingService& service, std::shared_ptr<LogoToneSlot> tone,
                     std::shared_ptr<BrandLogoFailedSlot> failed, std::shared_ptr<BrandLogoImages> images,
                     QObject* parent = nullptr);

    // The notifier in force, as the composition root hands it out (qml_singleton_source.h).
    static BrandingNotifier* create(QQmlEngine*, QJSEngine*);

    const Branding& state() const { return _state; }

    // Runs the service's refresh; with `live` the new logo is measured before the brand
    // changes, so the new brand and its logo band appear together.
    QCoro::Task<void> refresh(QString token, bool live, BrandingService::TokenRefresher refreshToken = {});
    // Sign-out: the service's reset, then the default record.
    void reset();

    // The logo component calls this when it first shows a logo: a tone not known yet is
    // measured, remembered and published; a logo that cannot be loaded is marked failed.
    QCoro::Task<void> measureDisplayedLogo(QString url);
    Q_INVOKABLE void logoDisplayed(const QString& url);

    void setLogoTimeout(std::chrono::milliseconds limit) { _logoTimeout = limit; }

    QString brandName() const { return _state.brandName(); }
    QString vpnLabel() const { return _state.vpnLabel(); }
    QColor primaryColor() const { return QColor::fromRgba(_state.primaryColor()); }
    QColor secondaryColor() const { return QColor::fromRgba(_state.secondaryColor()); }
    QString logoUrl() const { return _state.logoUrl().value_or(QString()); }
    QString supportUrl() const { return _state.supportUrl().value_or(QString()); }
    QString supportEmail() const { return _state.supportEmail().value_or(QString()); }
    bool hasLogo() const { return _state.hasLogo(); }
    bool hasSupportUrl() const { return _state.hasSupportUrl(); }
    bool hasSupportEmail() const { return _state.hasSupportEmail(); }
    // The brandLogoShownProvider value: a logo exists and has not failed to load.
    bool logoShown() const;
    LogoToneSlot* logoTone() const { return _tone.get(); }
    BrandLogoFailedSlot* logoFailed() const { return _failed.get(); }

signals:
    void stateChanged();
    void logoShownChanged();

private:
    void setState(const Branding& branding);

    BrandingService& _service;
    std::shared_ptr<LogoToneSlot> _tone;
    std::shared_ptr<BrandLogoFailedSlot> _failed;
    std::shared_ptr<BrandLogoImages> _images;
    Branding _state;
    std::chrono::milliseconds _logoTimeout = kLogoTimeout;
};

}  // namespace halvex
