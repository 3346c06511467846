#pragma once
// App-wide slot of the tray service.

#include "providers/app_scope.h"
#include "services/system_tray_service.h"

namespace halvex {

// The tray service over the scope's tray plug-in, labelled with the brand in force,
// showing "app_icon.ico" from the running program's folder. Reading it from a scope
// without a tray plug-in throws std::logic_error.
extern const Slot<SystemTrayService> systemTrayProvider;

}  // namespace halvex
