#include "providers/api_providers.h"

#include "core/platform/async.h"

namespace halvex {

const Slot<ApiService> apiServiceProvider("apiServiceProvider", [](AppScope& scope) {
    auto api = makeHolder<ApiService>(scope.config().apiBaseUrl, scope.preferences(), scope.secrets(), scope.clock(),
                                      scope.timings().api);
    fireAndForget(api->init());  // loads the stored sign-in; start-up normally awaits this itself
    return api;
});

}  // namespace halvex
