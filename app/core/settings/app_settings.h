#pragma once
// The user's choices: the declarations of every stored on/off setting, and the whole
// record as one immutable value.

#include <QHashFunctions>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvex {

enum class AppThemeMode { system, light, dark };

// "system", "light" or "dark": the stored form.
QString nameOf(AppThemeMode mode);
// Exactly "light" or "dark"; any other text gives system.
AppThemeMode themeModeFromName(const QString& name);

// A stored on/off choice: its preference key (also its name in QML's `Settings.flags`),
// its value while nothing is stored, and whether signing out puts it back to that value.
struct BoolSetting {
    const char* key;
    bool defaultValue;
    bool resetAtSignOut;
};

// Every stored on/off choice, one line each: name, preference key, default, reset at
// sign-out. The settings store loads, publishes, writes and resets each from this list; a
// new setting is one line here and its row on a screen.
#define HALVEX_BOOL_SETTINGS(X)                                        \
    X(notifications, "settings_notifications", true, false)           \
    X(vibration, "settings_vibration", true, false)                   \
    X(vpnAutoConnect, "vpn_auto_connect", false, true)                \
    X(vpnKillSwitch, "vpn_kill_switch", false, true)                  \
    X(launchOnStartup, "launch_on_startup", false, false)             \
    X(biometricLock, "biometric_lock_enabled", false, false)          \
    X(startMinimised, "settings_start_minimised", false, false)

namespace settings {
#define HALVEX_DECLARE_SETTING(name, key, byDefault, atSignOut) \
    inline constexpr BoolSetting name{key, byDefault, atSignOut};
HALVEX_BOOL_SETTINGS(HALVEX_DECLARE_SETTING)
#undef HALVEX_DECLARE_SETTING

#define HALVEX_LIST_SETTING(name, key, byDefault, atSignOut) name,
inline constexpr BoolSetting kAllBool[] = {HALVEX_BOOL_SETTINGS(HALVEX_LIST_SETTING)};
#undef HALVEX_LIST_SETTING

// The declaration with this key; none for keys that are no on/off setting.
const BoolSetting* boolSetting(const QString& key);

// The preference keys of the user's connection state that signing out removes (the
// settings marked for it are put back by the settings store); the device id stays.
const QStringList& signOutStateKeys();
}  // namespace settings

struct AppSettings {
    AppThemeMode themeMode = AppThemeMode::system;
    QString locale = QStringLiteral("en");  // language code
    // The on/off settings that differ from their defaults, by key.
    QMap<QString, bool> changedFlags;

    bool flag(const BoolSetting& setting) const {
        return changedFlags.value(QString::fromLatin1(setting.key), setting.defaultValue);
    }
    AppSettings withFlag(const BoolSetting& setting, bool on) const;

    // The fields to change; the others are kept: settings.copyWith({.locale = "ar"})
    struct Changes {
        std::optional<AppThemeMode> themeMode;
        std::optional<QString> locale;
    };
    AppSettings copyWith(const Changes& changes) const;

    // "AppSettings(theme: system, locale: en, settings_notifications: true, …)", every
    // on/off setting in declaration order.
    QString toString() const;

    bool operator==(const AppSettings&) const = default;
};

size_t qHash(const AppSettings& settings, size_t seed = 0) noexcept;

}  // namespace halvex

template <>
struct std::hash<halvex::AppSettings> {
    size_t operator()(const halvex::AppSettings& s) const noexcept { return halvex::qHash(s); }
};
