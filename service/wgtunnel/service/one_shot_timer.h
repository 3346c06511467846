#pragma once
// A timer that runs an action once, on its own thread, when it is not stopped in time.
// arm() (re)starts it; stop() cancels a pending run and returns at once (a run that has
// already begun goes on). The destructor stops it and waits for its thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace halvex::tunnel {

class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> action);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void arm(std::chrono::milliseconds after);
    void stop();

private:
    void loop();

    std::function<void()> _action;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<std::chrono::steady_clock::time_point> _deadline;
    bool _quit = false;
    std::thread _thread;
};

}  // namespace halvex::tunnel
