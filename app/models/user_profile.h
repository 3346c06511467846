#pragma once
// The signed-in user's account profile.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvex {

enum class AccountStatus { active, suspended, expired, unknown };

// Trimmed and lower-cased: "active", "suspended", "expired"; anything else is unknown.
AccountStatus accountStatusFromString(const std::optional<QString>& text);
QString nameOf(AccountStatus status);

struct UserProfile {
    QString username;
    AccountStatus status = AccountStatus::unknown;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> createdAt;

    // From the answer of the profile request; dates are ISO 8601, unparsable gives none.
    static UserProfile fromJson(const QJsonObject& answer);

    bool operator==(const UserProfile&) const = default;
};

}  // namespace halvex
