/*
 * Fills an AppPlugins with the fakes TestScope owns and builds the AppScope from it, so a test and
 * its scope work on the same objects.
 */
#include "core/platform/testing/test_scope.h"

namespace halvex::testing {

TestScope::TestScope(AppConfig config, AppTimings timings) {
    AppPlugins plugins;
    plugins.preferences = preferences;
    plugins.secrets = secrets;
    plugins.packageInfo = packageInfo;
    plugins.clock = clock;
    plugins.channels = channels.get();
    plugins.config = std::move(config);
    plugins.timings = timings;
    scope = std::make_unique<AppScope>(std::move(plugins));
}

}  // namespace halvex::testing
