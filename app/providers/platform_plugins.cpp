/*
 * Builds the set of platform services the app runs on, taking only the channel registry from the
 * caller.
 */
#include "providers/platform_plugins.h"

#include "core/platform/clock.h"
#include "core/platform/package_info.h"
#include "core/platform/preference_store.h"
#include "core/platform/secret_store.h"

namespace halvex {

AppPlugins platformPlugins(ChannelRegistry* channels) {
    AppPlugins plugins;
    plugins.preferences = std::make_shared<JsonFilePreferenceStore>(JsonFilePreferenceStore::defaultPath());
    plugins.secrets = std::make_shared<KeychainSecretStore>(QStringLiteral("Halvex"));
    plugins.packageInfo = std::make_shared<BuiltPackageInfo>();
    plugins.clock = std::make_shared<SystemClock>();
    plugins.channels = channels;
    // The configuration is resolved out of the preference store, so this has to come after
    // `preferences` is set; before that the dereference would hit an empty pointer.
    plugins.config = AppConfig::resolve(*plugins.preferences);
    return plugins;
}

}  // namespace halvex
