/*
 * Supplies the app version, the update check and the installer, the last two working with the same
 * update timings from the scope.
 */
#include "providers/update_providers.h"

#include "core/platform/package_info.h"

namespace halvex {

const Slot<AppVersion> appVersionProvider("appVersionProvider", [](AppScope& scope) {
    // The version is fixed when the object is made; later reads of the slot get that same object.
    return std::make_shared<AppVersion>(AppVersion::fromPlatform(scope.packageInfo()));
});

const Slot<UpdateService> updateServiceProvider("updateServiceProvider", [](AppScope& scope) {
    return makeHolder<UpdateService>(scope.config().apiBaseUrl, &scope.preferences(), scope.packageInfo(),
                                     scope.clock(), scope.timings().update);
});

const Slot<UpdateInstaller> updateInstallerProvider("updateInstallerProvider", [](AppScope& scope) {
    return makeHolder<UpdateInstaller>(scope.channels(), scope.timings().update, systemUpdateFormat());
});

}  // namespace halvex
