#include "core/settings/app_settings.h"

namespace halvex {

QString nameOf(AppThemeMode mode) {
    switch (mode) {
    case AppThemeMode::system: return QStringLiteral("system");
    case AppThemeMode::light: return QStringLiteral("light");
    case AppThemeMode::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

AppThemeMode themeModeFromName(const QString& name) {
    if (name == QLatin1String("light")) return AppThemeMode::light;
    if (name == QLatin1String("dark")) return AppThemeMode::dark;
    return AppThemeMode::system;
}

AppSettings AppSettings::copyWith(const Changes& c) const {
    AppSettings s = *this;
    if (c.themeMode) s.themeMode = *c.themeMode;
    if (c.locale) s.locale = *c.locale;
    if (c.notificationsEnabled) s.notificationsEnabled = *c.notificationsEnabled;
    if (c.vibrationEnabled) s.vibrationEnabled = *c.vibrationEnabled;
    if (c.vpnAutoConnect) s.vpnAutoConnect = *c.vpnAutoConnect;
    if (c.vpnKillSwitch) s.vpnKillSwitch = *c.vpnKillSwitch;
    return s;
}

namespace {
QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

QString AppSettings::toString() const {
    return QStringLiteral("AppSettings(theme: ") + nameOf(themeMode) + QStringLiteral(", locale: ") + locale +
           QStringLiteral(", notifications: ") + flag(notificationsEnabled) + QStringLiteral(", vibration: ") +
           flag(vibrationEnabled) + QStringLiteral(", vpnAutoConnect: ") + flag(vpnAutoConnect) +
           QStringLiteral(", vpnKillSwitch: ") + flag(vpnKillSwitch) + QStringLiteral(")");
}

size_t qHash(const AppSettings& s, size_t seed) noexcept {
    return qHashMulti(seed, static_cast<int>(s.themeMode), s.locale, s.notificationsEnabled, s.vibrationEnabled,
                      s.vpnAutoConnect, s.vpnKillSwitch);
}

}  // namespace halvex
