#pragma once
// App-wide slot of the provider API client.

#include "providers/app_scope.h"
#include "services/api_service.h"

namespace halvex {

// The one API client. Start-up creates it, awaits `init`, and `put`s it here; a slot
// read before that creates one from the scope's plug-ins and starts its `init`.
extern const Slot<ApiService> apiServiceProvider;

}  // namespace halvex
