#include "core/settings/settings_notifier.h"

#include "core/l10n/app_localizations.h"
#include "core/platform/preference_store.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

SettingsNotifier::SettingsNotifier(std::function<PreferenceStore*()> openStore, Hooks hooks, QObject* parent)
    : QObject(parent), _openStore(std::move(openStore)), _hooks(std::move(hooks)) {
    startDetached(load());
}

SettingsNotifier::~SettingsNotifier() { dispose(); }

void SettingsNotifier::dispose() {
    if (_disposed) return;
    _disposed = true;
    _loaded->open();  // callers waiting for the load resume and find the notifier gone
}

QCoro::Task<void> SettingsNotifier::ready() {
    std::shared_ptr<detail::Gate> loaded = _loaded;
    if (!loaded->isOpen()) co_await qCoro(loaded.get(), &detail::Gate::opened);
}

QCoro::Task<void> SettingsNotifier::load() {
    QPointer<SettingsNotifier> self(this);
    std::shared_ptr<detail::Gate> loaded = _loaded;
    try {
        _store = _openStore();
        if (!_store) throw std::runtime_error("no preference store");
        const PreferenceStore& store = *_store;
        AppSettings s;
        s.themeMode = themeModeFromName(store.getString(kThemeModeKey).value_or(QString()));
        s.locale = store.getString(kLocaleKey).value_or(s.locale);
        s.notificationsEnabled = store.getBool(kNotificationsKey).value_or(s.notificationsEnabled);
        s.vibrationEnabled = store.getBool(kVibrationKey).value_or(s.vibrationEnabled);
        s.vpnAutoConnect = store.getBool(kAutoConnectKey).value_or(s.vpnAutoConnect);
        s.vpnKillSwitch = store.getBool(kKillSwitchKey).value_or(s.vpnKillSwitch);
        setState(s);
        if (_hooks.setHapticsEnabled) _hooks.setHapticsEnabled(s.vibrationEnabled);
        if (_hooks.setNotificationsEnabled) co_await _hooks.setNotificationsEnabled(s.notificationsEnabled);
    } catch (...) {
        qInfo().noquote() << "SettingsNotifier.init error: " + describeCurrentException();
    }
    loaded->open();
    if (self && !self->_disposed) emit self->loadedChanged();
}

void SettingsNotifier::setLocale(const QString& languageCode) {
    const QString code = AppLocalizations::canonicalLanguageCode(languageCode);
    setState(_state.copyWith({.locale = code}));
    write(kLocaleKey, code);
}

void SettingsNotifier::setThemeMode(AppThemeMode mode) {
    setState(_state.copyWith({.themeMode = mode}));
    write(kThemeModeKey, nameOf(mode));
}

QCoro::Task<void> SettingsNotifier::toggleNotifications() {
    const bool on = !_state.notificationsEnabled;
    setState(_state.copyWith({.notificationsEnabled = on}));
    write(kNotificationsKey, on);
    if (_hooks.setNotificationsEnabled) co_await _hooks.setNotificationsEnabled(on);
}

QCoro::Task<void> SettingsNotifier::setVpnAutoConnect(bool on) {
    return setConnectionFlag(kAutoConnectKey, &AppSettings::vpnAutoConnect, on);
}

QCoro::Task<void> SettingsNotifier::setVpnKillSwitch(bool on) {
    return setConnectionFlag(kKillSwitchKey, &AppSettings::vpnKillSwitch, on);
}

QCoro::Task<void> SettingsNotifier::setConnectionFlag(const char* key, bool AppSettings::*field, bool on) {
    QPointer<SettingsNotifier> self(this);
    co_await ready();
    if (!self || self->_disposed) co_return;
    if (_state.*field != on) {
        AppSettings next = _state;
        next.*field = on;
        setState(next);
    }
    write(key, on);  // written even when unchanged: the store then surely holds it
}

QCoro::Task<void> SettingsNotifier::resetVpnOptions() {
    QPointer<SettingsNotifier> self(this);
    co_await setVpnAutoConnect(false);
    if (!self) co_return;
    co_await setVpnKillSwitch(false);
}

void SettingsNotifier::setState(const AppSettings& next) {
    if (_disposed || next == _state) return;
    _state = next;
    emit stateChanged();
}

void SettingsNotifier::write(const char* key, const QVariant& value) {
    if (_disposed || !_store) return;
    _store->setValue(QString::fromLatin1(key), value);
}

}  // namespace halvex
