#pragma once
// Timings of the provider API client (ApiService). Defaults are the product's; tests
// shrink them.

#include <chrono>

namespace halvex {

struct ApiTimings {
    std::chrono::milliseconds firstAttempt{6000};  // first try of an authorised request
    std::chrono::milliseconds guard{20000};        // limit on a whole request, retry included
    std::chrono::milliseconds earlyRefresh{30000}; // refresh this long before the token expires
};

}  // namespace halvex
