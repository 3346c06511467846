#pragma once
// The provider's branding record: name, two brand colours, logo and support contacts.

#include <QJsonObject>
#include <QJsonValue>
#include <QRgb>
#include <QString>
#include <optional>

namespace halvex {

// A colour from a JSON value: an integer is a 32-bit ARGB value as it stands; a text is
// hex digits with an optional "#", in either case — three digits (each doubled), six
// (opaque) or eight (with alpha). Anything else gives none.
std::optional<QRgb> parseColor(const QJsonValue& value);
std::optional<QRgb> parseColor(const QString& text);

// "#" and the eight upper-case hex digits of the ARGB value.
QString colorToHex(QRgb colour);

class Branding {
public:
    static constexpr QRgb kDefaultPrimary = 0xFF2563EB;
    static constexpr QRgb kDefaultSecondary = 0xFF0F172A;
    static QString defaultName() { return QStringLiteral("Halvex"); }

    // The neutral record: "Halvex", #FF2563EB, #FF0F172A, no logo, no contacts.
    Branding() = default;
    Branding(QString brandName, QRgb primary, QRgb secondary, std::optional<QString> logoUrl = {},
             std::optional<QString> supportUrl = {}, std::optional<QString> supportEmail = {});

    // Never fails: unusable or missing fields take their defaults.
    static Branding fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    const QString& brandName() const { return _brandName; }
    QRgb primaryColor() const { return _primaryColor; }
    QRgb secondaryColor() const { return _secondaryColor; }
    const std::optional<QString>& logoUrl() const { return _logoUrl; }
    const std::optional<QString>& supportUrl() const { return _supportUrl; }
    const std::optional<QString>& supportEmail() const { return _supportEmail; }

    // The tunnel and notification label: the name itself when it already says "vpn".
    QString vpnLabel() const;
    bool hasLogo() const { return _logoUrl.has_value(); }
    bool hasSupportUrl() const { return _supportUrl.has_value(); }
    bool hasSupportEmail() const { return _supportEmail.has_value(); }

    QString toString() const;

    friend bool operator==(const Branding&, const Branding&) = default;

private:
    QString _brandName = defaultName();
    QRgb _primaryColor = kDefaultPrimary;
    QRgb _secondaryColor = kDefaultSecondary;
    std::optional<QString> _logoUrl;
    std::optional<QString> _supportUrl;
    std::optional<QString> _supportEmail;
};

size_t qHash(const Branding& branding, size_t seed = 0);

}  // namespace halvex
