#pragma once
// The screens' view of the running app (screens/screen_context.h), and the slots of what
// only the screens use.

#include "providers/app_scope.h"
#include "screens/screen_context.h"

namespace halvex {

class UrlLauncher;

// The VPN screen's port over the app-wide holders (app_vpn_screen_port.cpp); tests put a
// fake here.
extern const Slot<VpnScreenPort> vpnScreenPortProvider;
// The system's link handler; tests put a fake here.
extern const Slot<UrlLauncher> urlLauncherProvider;
// The system's save dialog; tests put a fixed answer here.
extern const Slot<DiagnosticsSaveLocation> diagnosticsSaveLocationProvider;

// The screens' context over `scope`.
ScreenContext screenContextOf(AppScope& scope);

}  // namespace halvex
