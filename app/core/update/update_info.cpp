/*
 * Turns the provider's JSON answer into an UpdateInfo without relying on the type of any value.
 * The small readers at the top map a missing or misfit value to an empty result, and the two
 * fromJson methods build on them. UpdateInfo carries on past a misfit, while LinuxPackage drops
 * the whole entry.
 */
#include "core/update/update_info.h"

#include "models/json_values.h"

#include <QRegularExpression>

namespace halvex {

namespace {

// QUrl stores the scheme in lower case, so "HTTPS" passes too; StrictMode refuses an address with
// stray characters instead of repairing it.
std::optional<QUrl> httpsUrl(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QUrl url(value.toString().trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString trimmedText(const QJsonValue& value) { return value.isString() ? value.toString().trimmed() : QString(); }

// Takes true, the number 1 and the exact text "true"; 2, "1" and "True" count as false.
bool isTrue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() == 1.0;
    return value.isString() && value.toString() == QLatin1String("true");
}

QByteArray sha256Digest(const QJsonValue& value) {
    const QString text = trimmedText(value);
    // The pattern has to come first because fromHex skips characters that are not hex digits; 64
    // digits then give exactly 32 bytes.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(text).hasMatch()) return {};
    return QByteArray::fromHex(text.toLatin1());
}

}  // namespace

std::optional<LinuxPackage> LinuxPackage::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject entry = json.toObject();
    LinuxPackage package;
    const std::optional<QUrl> url = httpsUrl(entry.value(QLatin1String("url")));
    package.version = trimmedText(entry.value(QLatin1String("version")));
    package.sha256 = sha256Digest(entry.value(QLatin1String("sha256")));
    if (!url || package.version.isEmpty() || package.sha256.isEmpty()) return std::nullopt;
    package.url = *url;
    const QJsonValue size = entry.value(QLatin1String("size"));
    // A size that is absent or null is allowed, but one that is present and unusable, such as 0,
    // rejects the entry.
    if (!size.isUndefined() && !size.isNull()) {
        package.size = json::integer(size);
        if (!package.size || *package.size < 1) return std::nullopt;
    }
    return package;
}

UpdateInfo UpdateInfo::fromJson(const QJsonObject& json) {
    UpdateInfo info;
    // The fallback 0 can never count as an update, since isNewerThan asks for a build of at least
    // 1.
    info.latestBuild = json::integer(json.value(QLatin1String("latest_build"))).value_or(0);
    info.latestVersion = trimmedText(json.value(QLatin1String("latest_version")));
    info.url = httpsUrl(json.value(QLatin1String("url")));
    info.notes = trimmedText(json.value(QLatin1String("notes")));
    info.required = isTrue(json.value(QLatin1String("required")));
    info.linuxPackage = LinuxPackage::fromJson(json.value(QLatin1String("linux_package")));
    return info;
}

bool UpdateInfo::isNewerThan(qint64 runningBuild) const {
    // With a url, build 13 is newer than a running 12 but not than a running 13. The url is needed
    // even when a Linux package is present.
    return latestBuild >= 1 && url.has_value() && runningBuild >= 1 && runningBuild < latestBuild;
}

QString UpdateInfo::displayVersion() const {
    return latestVersion.isEmpty() ? QString::number(latestBuild) : latestVersion;
}

QString UpdateInfo::toString() const {
    QString text = QStringLiteral("UpdateInfo(build %1, %2, url: %3, required: %4")
                       .arg(latestBuild)
                       .arg(latestVersion, url ? url->toString() : QStringLiteral("none"),
                            required ? QStringLiteral("true") : QStringLiteral("false"));
    if (linuxPackage) text += QStringLiteral(", linux package: %1").arg(linuxPackage->version);
    return text + QLatin1Char(')');
}

}  // namespace halvex
