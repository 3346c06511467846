#pragma once
// A clock for waits that advances only when the code under test sleeps.

#include <chrono>

#include "service/scm.h"

namespace halvex::svc {

struct FakeWaitClock {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;

    WaitClock clock() {
        WaitClock c;
        c.now = [this] { return now; };
        c.sleep = [this](std::chrono::milliseconds d) {
            now += d;
            ++sleeps;
        };
        return c;
    }
};

}  // namespace halvex::svc
