#include "host/bridge/ui_task_queue.h"

namespace halvex::host {

void UiTaskQueue::setWake(std::function<void()> wake) {
    std::lock_guard lock(_mutex);
    _wake = std::move(wake);
}

void UiTaskQueue::shutDown() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(_mutex);
        _wake = nullptr;
        dropped.swap(_tasks);
    }
    // `dropped` dies here, outside the lock: destroying a task may post again.
}

void UiTaskQueue::post(Task task) {
    std::lock_guard lock(_mutex);
    if (!_wake) return;
    _tasks.push_back(std::move(task));
    _wake();
}

void UiTaskQueue::runUiTasks() {
    std::deque<Task> taken;
    {
        std::lock_guard lock(_mutex);
        taken.swap(_tasks);
    }
    for (auto& task : taken) task();
}

UiTaskQueue& ProcessUiTaskQueue() {
    static auto* queue = new UiTaskQueue();  // never destroyed: late workers may still post
    return *queue;
}

}  // namespace halvex::host
