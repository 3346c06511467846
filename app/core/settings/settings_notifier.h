#pragma once
// Holds the user's settings: loads them from the preference store once at start,
// writes every change back at once, and lets screens and the connection logic watch
// the current record.
//
// Screen-driven setters (locale, theme, notifications) change the state at once and do
// not wait for the first load; a change made before the store is open is not stored.
// The two connection flags wait for the first load, so a load that finishes later
// cannot overwrite a newer value.
//
// Everything runs on the UI thread; after every wait a disposed notifier changes
// nothing.

#include "core/platform/async.h"
#include "core/settings/app_settings.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class PreferenceStore;

class SettingsNotifier : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
    Q_PROPERTY(QString themeMode READ themeModeName NOTIFY stateChanged)
    Q_PROPERTY(QString locale READ locale NOTIFY stateChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool vibrationEnabled READ vibrationEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool vpnAutoConnect READ vpnAutoConnect NOTIFY stateChanged)
    Q_PROPERTY(bool vpnKillSwitch READ vpnKillSwitch NOTIFY stateChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)

public:
    // Preference keys.
    static constexpr const char* kThemeModeKey = "settings_theme_mode";
    static constexpr const char* kLocaleKey = "settings_locale_code";
    static constexpr const char* kNotificationsKey = "settings_notifications";
    static constexpr const char* kVibrationKey = "settings_vibration";
    static constexpr const char* kAutoConnectKey = "vpn_auto_connect";
    static constexpr const char* kKillSwitchKey = "vpn_kill_switch";

    // What the first load hands the loaded values to.
    struct Hooks {
        // The haptic-feedback switch.
        std::function<void(bool)> setHapticsEnabled;
        // The connection notifications' switch; turning it off removes a shown one.
        std::function<QCoro::Task<void>(bool)> setNotificationsEnabled;
    };

    // Starts the first load at once. `openStore` opens the preference store for the
    // load and every later write; it may throw, which leaves the defaults in place and
    // every write skipped.
    SettingsNotifier(std::function<PreferenceStore*()> openStore, Hooks hooks, QObject* parent = nullptr);
    ~SettingsNotifier() override;

    // The scope's notifier (settingsProvider), for QML.
    static SettingsNotifier* create(QQmlEngine*, QJSEngine*);

    const AppSettings& state() const { return _state; }

    // Completes when the first load has finished (also when it failed).
    QCoro::Task<void> ready();
    bool isLoaded() const { return _loaded->isOpen(); }

    Q_INVOKABLE void setLocale(const QString& languageCode);
    void setThemeMode(AppThemeMode mode);
    // "system", "light" or "dark"; other texts give system.
    Q_INVOKABLE void setThemeMode(const QString& modeName) { setThemeMode(themeModeFromName(modeName)); }
    QCoro::Task<void> toggleNotifications();
    QCoro::Task<void> setVpnAutoConnect(bool on);
    QCoro::Task<void> setVpnKillSwitch(bool on);
    // Both connection flags off, one after the other.
    QCoro::Task<void> resetVpnOptions();

    // For QML: completes when the change is stored and handed on.
    Q_INVOKABLE QCoro::QmlTask toggleNotificationsFromQml() { return toggleNotifications(); }

    void dispose();

    QString themeModeName() const { return nameOf(_state.themeMode); }
    QString locale() const { return _state.locale; }
    bool notificationsEnabled() const { return _state.notificationsEnabled; }
    bool vibrationEnabled() const { return _state.vibrationEnabled; }
    bool vpnAutoConnect() const { return _state.vpnAutoConnect; }
    bool vpnKillSwitch() const { return _state.vpnKillSwitch; }

signals:
    void stateChanged();
    void loadedChanged();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> setConnectionFlag(const char* key, bool AppSettings::*field, bool on);
    void setState(const AppSettings& next);
    void write(const char* key, const QVariant& value);

    std::function<PreferenceStore*()> _openStore;
    Hooks _hooks;
    AppSettings _state;
    PreferenceStore* _store = nullptr;  // none until the first load opened it
    std::shared_ptr<detail::Gate> _loaded = std::make_shared<detail::Gate>();
    bool _disposed = false;
};

}  // namespace halvex
