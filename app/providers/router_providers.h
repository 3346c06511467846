#pragma once
// App-wide slot of the router.

#include "core/router/router.h"
#include "providers/app_scope.h"

namespace halvex {

// The one router; its redirect asks the API client whether a user is signed in, and it
// starts on the platform's initial route.
extern const Slot<Router> routerProvider;

}  // namespace halvex
