#pragma once
// App-wide slot of the user's settings.

#include "core/settings/settings_notifier.h"
#include "providers/app_scope.h"

namespace halvex {

// The one SettingsNotifier; its first load starts when the slot is first read.
extern const Slot<SettingsNotifier> settingsProvider;

}  // namespace halvex
