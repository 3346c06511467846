#include "providers/api_providers.h"

namespace halvex {

const Slot<ApiService> apiServiceProvider("apiServiceProvider", [](AppScope& scope) {
    return makeHolder<ApiService>(scope.config().apiBaseUrl, scope.preferences(), scope.secrets(), scope.clock(),
                                  scope.timings().api);
});

}  // namespace halvex
