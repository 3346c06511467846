/*
 * Builds the account profile from the provider's answer. Each field is read leniently:
 * json::text() turns values into text, which is then matched to a status or parsed as a date, so
 * an odd or missing field gives an empty, unknown or absent value and the rest of the profile is
 * still filled.
 */
#include "models/user_profile.h"

#include "models/json_values.h"

namespace halvex {

AccountStatus accountStatusFromString(const std::optional<QString>& text) {
    // A missing status becomes empty text, which matches none of the words below and so ends as
    // unknown.
    const QString t = text.value_or(QString()).trimmed().toLower();
    if (t == QLatin1String("active")) return AccountStatus::active;
    if (t == QLatin1String("suspended")) return AccountStatus::suspended;
    if (t == QLatin1String("expired")) return AccountStatus::expired;
    return AccountStatus::unknown;
}

QString nameOf(AccountStatus status) {
    switch (status) {
    case AccountStatus::active: return QStringLiteral("active");
    case AccountStatus::suspended: return QStringLiteral("suspended");
    case AccountStatus::expired: return QStringLiteral("expired");
    case AccountStatus::unknown: return QStringLiteral("unknown");
    }
    return {};
}

namespace {

// Null, missing and unparsable dates all give none, so a caller cannot tell an absent date from a
// malformed one.
std::optional<QDateTime> isoDate(const QJsonValue& v) {
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    const QString text = json::text(v).trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

}  // namespace

UserProfile UserProfile::fromJson(const QJsonObject& answer) {
    UserProfile p;
    p.username = json::text(answer.value(QStringLiteral("username")));
    const QJsonValue status = answer.value(QStringLiteral("status"));
    p.status = accountStatusFromString(status.isNull() || status.isUndefined() ? std::nullopt
                                                                                : std::optional(json::text(status)));
    p.expiresAt = isoDate(answer.value(QStringLiteral("expires_at")));
    p.createdAt = isoDate(answer.value(QStringLiteral("created_at")));
    return p;
}

}  // namespace halvex
