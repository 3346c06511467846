#pragma once
// The real plug-ins of the running app.

#include "providers/app_scope.h"

namespace halvex {

// Preferences in the user's application data folder, secrets in the platform's
// protected store, the build's version, the system clock, and the provider addresses
// from the environment, the preferences or the defaults.
AppPlugins platformPlugins(ChannelRegistry* channels);

}  // namespace halvex
