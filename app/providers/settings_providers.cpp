/*
 * Creates the settings holder and connects its switches to the notification and haptics
 * singletons.
 */
#include "providers/settings_providers.h"

#include "core/platform/preference_store.h"
#include "services/notifications/vpn_notification_service.h"
#include "widgets/haptics.h"

namespace halvex {

const Slot<SettingsNotifier> settingsProvider("settingsProvider", [](AppScope& scope) {
    SettingsNotifier::Hooks hooks;
    // This hook passes the result of setEnabled() back to the notifier; the haptics hook returns
    // nothing.
    hooks.setNotificationsEnabled = [](bool on) { return VpnNotificationService::instance().setEnabled(on); };
    hooks.setHapticsEnabled = [](bool on) { Haptics::instance().setVibrationEnabled(on); };
    // The store is handed over as a callback, not a pointer.
    return makeHolder<SettingsNotifier>([&scope] { return &scope.preferences(); }, std::move(hooks));
});

SettingsNotifier* SettingsNotifier::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(settingsProvider); }

}  // namespace halvex
