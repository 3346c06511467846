#pragma once
// The user's choices as one immutable value.

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace halvex {

enum class AppThemeMode { system, light, dark };

// "system", "light" or "dark": the stored form.
QString nameOf(AppThemeMode mode);
// Exactly "light" or "dark"; any other text gives system.
AppThemeMode themeModeFromName(const QString& name);

struct AppSettings {
    AppThemeMode themeMode = AppThemeMode::system;
    QString locale = QStringLiteral("en");  // language code
    bool notificationsEnabled = true;
    bool vibrationEnabled = true;
    bool vpnAutoConnect = false;
    bool vpnKillSwitch = false;

    // The fields to change; the others are kept:
    //   settings.copyWith({.vpnAutoConnect = true})
    struct Changes {
        std::optional<AppThemeMode> themeMode;
        std::optional<QString> locale;
        std::optional<bool> notificationsEnabled;
        std::optional<bool> vibrationEnabled;
        std::optional<bool> vpnAutoConnect;
        std::optional<bool> vpnKillSwitch;
    };
    AppSettings copyWith(const Changes& changes) const;

    // "AppSettings(theme: system, locale: en, notifications: true, …)"
    QString toString() const;

    bool operator==(const AppSettings&) const = default;
};

size_t qHash(const AppSettings& settings, size_t seed = 0) noexcept;

}  // namespace halvex

template <>
struct std::hash<halvex::AppSettings> {
    size_t operator()(const halvex::AppSettings& s) const noexcept { return halvex::qHash(s); }
};
