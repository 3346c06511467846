#pragma once
// Hands work from worker threads to the UI thread.
//
// post() may be called from any thread: it appends the task and wakes the UI thread,
// which then calls runUiTasks(). One run drains everything queued so far, so a wake-up
// that finds the queue empty does nothing. The lock is held to append (and wake) or to
// take the queue, never while a task runs.

#include <deque>
#include <functional>
#include <mutex>

namespace halvex::host {

class UiTaskQueue {
public:
    using Task = std::function<void()>;

    UiTaskQueue() = default;
    explicit UiTaskQueue(std::function<void()> wake) : _wake(std::move(wake)) {}

    // `wake` asks the UI thread to call runUiTasks() soon; it runs once per post, on the
    // posting thread, and must not block. Without a wake function, posts are dropped.
    void setWake(std::function<void()> wake);
    // Stops accepting tasks and drops the queued ones (the UI is going away).
    void shutDown();

    void post(Task task);
    void runUiTasks();

private:
    std::mutex _mutex;
    std::function<void()> _wake;
    std::deque<Task> _tasks;
};

// The queue of the host's main window: lives for the whole process, so worker threads
// that finish late can still post safely.
UiTaskQueue& ProcessUiTaskQueue();
inline void PostToUiThread(UiTaskQueue::Task task) { ProcessUiTaskQueue().post(std::move(task)); }
inline void RunUiTasks() { ProcessUiTaskQueue().runUiTasks(); }

}  // namespace halvex::host
