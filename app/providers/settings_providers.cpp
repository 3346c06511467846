#include "providers/settings_providers.h"

#include "core/platform/preference_store.h"

namespace halvex {

const Slot<SettingsNotifier> settingsProvider("settingsProvider", [](AppScope& scope) {
    SettingsNotifier::Hooks hooks;
    return makeHolder<SettingsNotifier>([&scope] { return &scope.preferences(); }, std::move(hooks));
});

SettingsNotifier* SettingsNotifier::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(settingsProvider); }

}  // namespace halvex
