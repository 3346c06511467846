/*
 * Turns a provider's branding into a normalised value and back to JSON. Texts are trimmed and
 * blank ones count as absent, a missing name or unreadable colour falls back to its default, and
 * colours are held as ARGB. Since the constructor applies the text rules itself, a Branding built
 * in code obeys them as well as one read by fromJson.
 */
#include "core/branding/branding.h"

#include <QHashFunctions>
#include <cmath>

namespace halvex {
namespace {

bool isHexDigits(const QString& text) {
    for (QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return false;
    return true;
}

// Trimmed text, or none when absent, not a text or blank.
std::optional<QString> optionalText(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    QString text = value.toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> trimmedOrNone(std::optional<QString> text) {
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QJsonValue textOrNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

}  // namespace

// Accepts three, six or eight hex digits with an optional hash sign; the short forms become
// opaque. "#abc" is doubled to "aabbcc" and read as FFAABBCC, while eight digits already carry
// their alpha in front.
std::optional<QRgb> parseColor(const QString& text) {
    QString digits = text.trimmed();
    const qsizetype hash = digits.indexOf(u'#');
    if (hash >= 0) digits.remove(hash, 1);
    if (digits.size() == 3) {
        QString doubled;
        for (QChar c : digits) doubled += QString(2, c);
        digits = QStringLiteral("FF") + doubled;
    } else if (digits.size() == 6) {
        digits.prepend(QStringLiteral("FF"));
    } else if (digits.size() != 8) {
        return std::nullopt;
    }
    // toUInt in base 16 would also take a 0x prefix: "0x112233" has eight characters and would
    // pass as a colour without this test.
    if (!isHexDigits(digits)) return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QRgb(value);
}

std::optional<QRgb> parseColor(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        // A whole number is taken as ARGB and keeps its low 32 bits: 4279312947 is FF112233, and
        // -1 becomes FFFFFFFF. No alpha is added, so 1122867 gives the fully transparent 00112233.
        if (std::trunc(number) == number && std::abs(number) < 9.3e18) return QRgb(quint32(qint64(number)));
        // A fraction ends as none: 0.5 becomes "0.5", whose point is not a hex digit.
        return parseColor(QString::number(number));
    }
    if (value.isString()) return parseColor(value.toString());
    return std::nullopt;
}

QString colorToHex(QRgb colour) {
    // Padded to eight digits, so a zero alpha is kept and parseColor reads the same colour back.
    return QStringLiteral("#") + QStringLiteral("%1").arg(quint32(colour), 8, 16, QChar(u'0')).toUpper();
}

Branding::Branding(QString brandName, QRgb primary, QRgb secondary, std::optional<QString> logoUrl,
                   std::optional<QString> supportUrl, std::optional<QString> supportEmail)
    : _brandName(brandName.trimmed().isEmpty() ? defaultName() : brandName.trimmed()),
      _primaryColor(primary),
      _secondaryColor(secondary),
      _logoUrl(trimmedOrNone(std::move(logoUrl))),
      _supportUrl(trimmedOrNone(std::move(supportUrl))),
      _supportEmail(trimmedOrNone(std::move(supportEmail))) {}

// Each field falls back on its own, so one bad colour does not discard the rest. A name that is
// not a string is passed on empty, which the constructor replaces with the default.
Branding Branding::fromJson(const QJsonObject& json) {
    const QJsonValue name = json.value(QStringLiteral("brand_name"));
    return Branding(name.isString() ? name.toString() : QString(),
                    parseColor(json.value(QStringLiteral("primary_color"))).value_or(kDefaultPrimary),
                    parseColor(json.value(QStringLiteral("secondary_color"))).value_or(kDefaultSecondary),
                    optionalText(json.value(QStringLiteral("logo_url"))),
                    optionalText(json.value(QStringLiteral("support_url"))),
                    optionalText(json.value(QStringLiteral("support_email"))));
}

// Absent texts are written as null, which fromJson reads as absent again.
QJsonObject Branding::toJson() const {
    return QJsonObject{
        {QStringLiteral("brand_name"), _brandName},
        {QStringLiteral("primary_color"), colorToHex(_primaryColor)},
        {QStringLiteral("secondary_color"), colorToHex(_secondaryColor)},
        {QStringLiteral("logo_url"), textOrNull(_logoUrl)},
        {QStringLiteral("support_url"), textOrNull(_supportUrl)},
        {QStringLiteral("support_email"), textOrNull(_supportEmail)},
    };
}

// Avoids doubling the word, whatever its case: "Acme" gives "Acme VPN", while "MyVpn" stays as it
// is.
QString Branding::vpnLabel() const {
    if (_brandName.toLower().contains(QStringLiteral("vpn"))) return _brandName;
    return _brandName + QStringLiteral(" VPN");
}

QString Branding::toString() const {
    return QStringLiteral("Branding(%1, %2, %3, logo: %4)")
        .arg(_brandName, colorToHex(_primaryColor), colorToHex(_secondaryColor),
             _logoUrl.value_or(QStringLiteral("null")));
}

// An absent text hashes like an empty one; the constructor stores no empty texts, so the two do
// not mix.
size_t qHash(const Branding& branding, size_t seed) {
    return qHashMulti(seed, branding.brandName(), branding.primaryColor(), branding.secondaryColor(),
                      branding.logoUrl().value_or(QString()), branding.supportUrl().value_or(QString()),
                      branding.supportEmail().value_or(QString()));
}

}  // namespace halvex
