#pragma once
// The settings store: the one owner and the only writer of the user's stored choices.
//
// It loads every setting from the preference store once at start, writes every change
// back at once, and publishes the current record (stateChanged, and flagChanged for each
// on/off setting that changed). The on/off settings are the declarations of
// HALVEX_BOOL_SETTINGS (app_settings.h); QML reads them as `Settings.flags.<key>` and
// changes them with `Settings.setFlag(key, on)`.
//
// Screen-driven setters of the language and the theme change the state at once and do
// not wait for the first load; a change made before the store is open is not stored.
// On/off settings wait for the first load, so a load that finishes later cannot
// overwrite a newer value.
//
// Everything runs on the UI thread; after every wait a disposed store changes nothing.

#include "core/platform/async.h"
#include "core/settings/app_settings.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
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
    // Every on/off setting by its key.
    Q_PROPERTY(QVariantMap flags READ flags NOTIFY stateChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool vpnAutoConnect READ vpnAutoConnect NOTIFY stateChanged)
    Q_PROPERTY(bool vpnKillSwitch READ vpnKillSwitch NOTIFY stateChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)

public:
    // Preference keys of the choices that are not on/off.
    static constexpr const char* kThemeModeKey = "settings_theme_mode";
    static constexpr const char* kLocaleKey = "settings_locale_code";

    // What the first load and every later change of these settings are handed to.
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

    // The scope's store (settingsProvider), for QML.
    static SettingsNotifier* create(QQmlEngine*, QJSEngine*);

    const AppSettings& state() const { return _state; }
    bool flag(const BoolSetting& setting) const { return _state.flag(setting); }

    // Completes when the first load has finished (also when it failed).
    QCoro::Task<void> ready();
    bool isLoaded() const { return _loaded->isOpen(); }

    Q_INVOKABLE void setLocale(const QString& languageCode);
    void setThemeMode(AppThemeMode mode);
    // "system", "light" or "dark"; other texts give system.
    Q_INVOKABLE void setThemeMode(const QString& modeName) { setThemeMode(themeModeFromName(modeName)); }
    // Stores the setting after the first load; written even when unchanged, so the store
    // then surely holds it.
    QCoro::Task<void> setFlag(BoolSetting setting, bool on);
    QCoro::Task<void> toggleNotifications() { return setFlag(settings::notifications, !flag(settings::notifications)); }
    // Every setting marked for it back to its default, its key removed (sign-out).
    QCoro::Task<void> resetForSignOut();

    // For QML: a key of `flags`; completes when the change is stored and handed on.
    Q_INVOKABLE QCoro::QmlTask setFlagFromQml(const QString& key, bool on);
    Q_INVOKABLE QCoro::QmlTask toggleNotificationsFromQml() { return toggleNotifications(); }

    void dispose();

    QString themeModeName() const { return nameOf(_state.themeMode); }
    QString locale() const { return _state.locale; }
    QVariantMap flags() const;
    bool notificationsEnabled() const { return flag(settings::notifications); }
    bool vpnAutoConnect() const { return flag(settings::vpnAutoConnect); }
    bool vpnKillSwitch() const { return flag(settings::vpnKillSwitch); }

signals:
    void stateChanged();
    void flagChanged(const QString& key, bool on);
    void loadedChanged();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> handOn(const BoolSetting& setting, bool on);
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
