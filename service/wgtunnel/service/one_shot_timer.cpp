/*
 * One thread sleeps on a condition variable until the deadline that arm() and stop() change under
 * the mutex.
 */
#include "service/wgtunnel/service/one_shot_timer.h"

namespace halvex::tunnel {

OneShotTimer::OneShotTimer(std::function<void()> action) : _action(std::move(action)), _thread([this] { loop(); }) {}

OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard lock(_mutex);
        _quit = true;
    }
    _changed.notify_all();
    // Waits for a running action too, so the action must not destroy its own timer.
    _thread.join();
}

void OneShotTimer::arm(std::chrono::milliseconds after) {
    {
        std::lock_guard lock(_mutex);
        _deadline = std::chrono::steady_clock::now() + after;
    }
    _changed.notify_all();
}

void OneShotTimer::stop() {
    {
        std::lock_guard lock(_mutex);
        _deadline.reset();
    }
    _changed.notify_all();
}

void OneShotTimer::loop() {
    std::unique_lock lock(_mutex);
    while (!_quit) {
        if (!_deadline) {
            _changed.wait(lock);
            continue;
        }
        auto deadline = *_deadline;
        // A timeout counts only if the deadline is still the one waited for; after a new arm() or
        // a stop() the loop starts over.
        if (_changed.wait_until(lock, deadline) == std::cv_status::timeout && _deadline == deadline) {
            // Cleared before the action, which runs unlocked and may therefore arm the timer
            // again.
            _deadline.reset();
            lock.unlock();
            _action();
            lock.lock();
        }
    }
}

}  // namespace halvex::tunnel
