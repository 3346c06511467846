#pragma once
// How long the update check, download, install and prompt wait. Defaults are the
// product's; tests shrink them.

#include <chrono>

namespace halvex {

struct UpdateTimings {
    std::chrono::milliseconds throttle{6 * 60 * 60 * 1000};  // between background checks
    std::chrono::milliseconds checkLimit{10000};             // one version request
    std::chrono::milliseconds headerLimit{30000};            // download: until the answer's headers
    std::chrono::milliseconds gapLimit{30000};               // download: longest silence between chunks
    std::chrono::milliseconds quitDelay{300};                // after the setup started, before quitting
    std::chrono::milliseconds splashPoll{200};               // watcher: while the splash is showing
    int splashPollTries = 100;                               // watcher: then it gives up
    std::chrono::milliseconds repromptDelay{400};            // a mandatory update closed without an answer
};

}  // namespace halvex
