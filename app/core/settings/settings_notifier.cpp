/*
 * Loads the record from the preference store at construction, then handles each change by
 * replacing the record, announcing it and updating the store. A shared gate opens when the load
 * ends, whether it worked or not. Flag changes and the sign-out reset wait for that gate, while
 * the locale and theme setters do not.
 */
#include "core/settings/settings_notifier.h"

#include "core/l10n/app_localizations.h"
#include "core/platform/preference_store.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

SettingsNotifier::SettingsNotifier(std::function<PreferenceStore*()> openStore, Hooks hooks, QObject* parent)
    : QObject(parent), _openStore(std::move(openStore)), _hooks(std::move(hooks)) {
    // The load runs up to its first wait inside the constructor. Without a notifications hook it
    // finishes here, and loadedChanged fires before anyone can connect.
    fireAndForget(load());
}

SettingsNotifier::~SettingsNotifier() { dispose(); }

void SettingsNotifier::dispose() {
    if (_disposed) return;
    _disposed = true;
    _loaded->open();  // callers waiting for the load resume and find the store gone
}

QCoro::Task<void> SettingsNotifier::ready() {
    // The local copy keeps the gate alive if the object is destroyed during the wait.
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
        // Built up locally, so listeners get at most one stateChanged, and none when the stored
        // values match the defaults.
        AppSettings s;
        // A missing key gives an empty text, which reads as system.
        s.themeMode = themeModeFromName(store.getString(kThemeModeKey).value_or(QString()));
        s.locale = store.getString(kLocaleKey).value_or(s.locale);
        for (const BoolSetting& setting : settings::kAllBool)
            s = s.withFlag(setting, store.getBool(QString::fromLatin1(setting.key)).value_or(setting.defaultValue));
        setState(s);
        if (_hooks.setHapticsEnabled) _hooks.setHapticsEnabled(s.flag(settings::vibration));
        // Awaited before the gate opens, so a waiting setFlag hands on its newer value after this
        // stored one.
        if (_hooks.setNotificationsEnabled) co_await _hooks.setNotificationsEnabled(s.flag(settings::notifications));
    } catch (...) {
        qInfo().noquote() << "SettingsNotifier.init error: " + describeCurrentException();
    }
    // Also reached when a hook throws; the values loaded by then stay in place.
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

QCoro::Task<void> SettingsNotifier::setFlag(BoolSetting setting, bool on) {
    QPointer<SettingsNotifier> self(this);
    co_await ready();
    if (!self || self->_disposed) co_return;
    // Compared after the load and before setState, which would make both sides equal.
    const bool changed = flag(setting) != on;
    setState(_state.withFlag(setting, on));
    write(setting.key, on);
    if (changed) emit flagChanged(QString::fromLatin1(setting.key), on);
    co_await handOn(setting, on);
}

// Settings are matched by key text because setFlag passes its own copy; that copy lives in the
// caller's frame until this task ends.
QCoro::Task<void> SettingsNotifier::handOn(const BoolSetting& setting, bool on) {
    if (qstrcmp(setting.key, settings::vibration.key) == 0 && _hooks.setHapticsEnabled) _hooks.setHapticsEnabled(on);
    if (qstrcmp(setting.key, settings::notifications.key) == 0 && _hooks.setNotificationsEnabled)
        co_await _hooks.setNotificationsEnabled(on);
}

QCoro::Task<void> SettingsNotifier::resetForSignOut() {
    QPointer<SettingsNotifier> self(this);
    co_await ready();
    if (!self || self->_disposed) co_return;
    for (const BoolSetting& setting : settings::kAllBool) {
        if (!setting.resetAtSignOut) continue;
        const bool changed = flag(setting) != setting.defaultValue;
        setState(_state.withFlag(setting, setting.defaultValue));
        // Removed even when the value is already the default: switching vpn_kill_switch on and off
        // again leaves a stored false. With no store, the state is still reset.
        if (_store) _store->remove(QString::fromLatin1(setting.key));
        if (changed) emit flagChanged(QString::fromLatin1(setting.key), setting.defaultValue);
    }
}

QCoro::QmlTask SettingsNotifier::setFlagFromQml(const QString& key, bool on) {
    const BoolSetting* setting = settings::boolSetting(key);
    if (!setting) {
        qWarning().noquote() << "Settings.setFlag: no setting" << key;
        // An already finished task, so a QML caller waiting on an unknown key still gets its
        // completion.
        return []() -> QCoro::Task<void> { co_return; }();
    }
    return setFlag(*setting, on);
}

QVariantMap SettingsNotifier::flags() const {
    QVariantMap map;
    // Defaults are included, so QML finds a value under every declared key.
    for (const BoolSetting& setting : settings::kAllBool) map.insert(QString::fromLatin1(setting.key), flag(setting));
    return map;
}

void SettingsNotifier::setState(const AppSettings& next) {
    // Setting an equal record emits nothing, but the setters still write their value.
    if (_disposed || next == _state) return;
    _state = next;
    emit stateChanged();
}

void SettingsNotifier::write(const char* key, const QVariant& value) {
    if (_disposed || !_store) return;
    _store->setValue(QString::fromLatin1(key), value);
}

}  // namespace halvex
