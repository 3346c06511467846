#include "core/update/update_info.h"

#include "models/json_values.h"

namespace halvex {

namespace {

std::optional<QUrl> httpsUrl(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QUrl url(value.toString().trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString trimmedText(const QJsonValue& value) { return value.isString() ? value.toString().trimmed() : QString(); }

bool isTrue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() == 1.0;
    return value.isString() && value.toString() == QLatin1String("true");
}

}  // namespace

UpdateInfo UpdateInfo::fromJson(const QJsonObject& json) {
    UpdateInfo info;
    info.latestBuild = json::integer(json.value(QLatin1String("latest_build"))).value_or(0);
    info.latestVersion = trimmedText(json.value(QLatin1String("latest_version")));
    info.url = httpsUrl(json.value(QLatin1String("url")));
    info.notes = trimmedText(json.value(QLatin1String("notes")));
    info.required = isTrue(json.value(QLatin1String("required")));
    return info;
}

bool UpdateInfo::isNewerThan(qint64 runningBuild) const {
    return latestBuild >= 1 && url.has_value() && runningBuild >= 1 && runningBuild < latestBuild;
}

QString UpdateInfo::displayVersion() const {
    return latestVersion.isEmpty() ? QString::number(latestBuild) : latestVersion;
}

QString UpdateInfo::toString() const {
    return QStringLiteral("UpdateInfo(build %1, %2, url: %3, required: %4)")
        .arg(latestBuild)
        .arg(latestVersion, url ? url->toString() : QStringLiteral("none"),
             required ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace halvex
