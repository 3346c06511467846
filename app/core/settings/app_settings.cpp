/*
 * Converts the theme choice to and from its stored text, looks up on/off settings by key, and
 * derives changed copies of the settings record. A flag is held in the record only while it
 * differs from its default, which lets comparison and hashing work on the map directly. The
 * copying methods leave the record they are called on untouched.
 */
#include "core/settings/app_settings.h"

namespace halvex {

QString nameOf(AppThemeMode mode) {
    switch (mode) {
    case AppThemeMode::system: return QStringLiteral("system");
    case AppThemeMode::light: return QStringLiteral("light");
    case AppThemeMode::dark: return QStringLiteral("dark");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return QStringLiteral("system");
}

AppThemeMode themeModeFromName(const QString& name) {
    if (name == QLatin1String("light")) return AppThemeMode::light;
    if (name == QLatin1String("dark")) return AppThemeMode::dark;
    return AppThemeMode::system;
}

namespace settings {

// The result points into the static table, so it stays valid and is not the caller's to free.
const BoolSetting* boolSetting(const QString& key) {
    for (const BoolSetting& setting : kAllBool)
        if (key == QLatin1String(setting.key)) return &setting;
    return nullptr;
}

const QStringList& signOutStateKeys() {
    // The last three are written by earlier versions only.
    static const QStringList keys = {
        QStringLiteral("vpn_auto_connect_paused"), QStringLiteral("vpn_last_server"),
        QStringLiteral("vpn_last_server_auto"),    QStringLiteral("vpn_connected_server"),
        QStringLiteral("vpn_connected_since"),     QStringLiteral("vpn_wg_address"),
        QStringLiteral("vpn_last_server_id"),      QStringLiteral("vpn_last_server_name"),
        QStringLiteral("vpn_last_wireguard_config"),
    };
    return keys;
}

}  // namespace settings

AppSettings AppSettings::withFlag(const BoolSetting& setting, bool on) const {
    AppSettings s = *this;
    const QString key = QString::fromLatin1(setting.key);
    // Vibration defaults to true: switching it off stores false, switching it on again removes the
    // entry, and the record equals a fresh one.
    if (on == setting.defaultValue)
        s.changedFlags.remove(key);
    else
        s.changedFlags.insert(key, on);
    return s;
}

AppSettings AppSettings::copyWith(const Changes& c) const {
    AppSettings s = *this;
    // An unset optional keeps the old value; an empty locale text still counts as a value and
    // replaces it.
    if (c.themeMode) s.themeMode = *c.themeMode;
    if (c.locale) s.locale = *c.locale;
    return s;
}

QString AppSettings::toString() const {
    QString text = QStringLiteral("AppSettings(theme: ") + nameOf(themeMode) + QStringLiteral(", locale: ") + locale;
    for (const BoolSetting& setting : settings::kAllBool)
        text += QStringLiteral(", ") + QLatin1String(setting.key) + QStringLiteral(": ") +
                (flag(setting) ? QStringLiteral("true") : QStringLiteral("false"));
    return text + QLatin1Char(')');
}

size_t qHash(const AppSettings& s, size_t seed) noexcept {
    seed = qHashMulti(seed, static_cast<int>(s.themeMode), s.locale);
    // QMap iterates in key order, so equal maps hash alike whatever order their flags were changed
    // in.
    for (auto it = s.changedFlags.cbegin(); it != s.changedFlags.cend(); ++it) seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

}  // namespace halvex
