#pragma once
// App-wide slots of the update area.

#include "core/update/update_installer.h"
#include "core/update/app_version.h"
#include "core/update/update_service.h"
#include "providers/app_scope.h"

namespace halvex {

// The running app's version, read once from the package.
extern const Slot<AppVersion> appVersionProvider;
// The one update check, against the provider API base URL.
extern const Slot<UpdateService> updateServiceProvider;
// Downloads and starts setup programs through the host's update channel.
extern const Slot<UpdateInstaller> updateInstallerProvider;

}  // namespace halvex
