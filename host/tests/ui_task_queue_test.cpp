/*
 * Checks a queue that takes tasks from other threads, calls a wake callback for each post and runs
 * the tasks when runUiTasks is called. Shutting it down releases what is queued and ignores later
 * posts.
 */
#include "host/bridge/ui_task_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halvex::host {
namespace {

TEST(UiTaskQueue, RunsPostedTasksInOrderOnTheRunningThread) {
    int wakes = 0;
    UiTaskQueue queue([&] { ++wakes; });
    std::vector<int> ran;
    std::vector<std::thread> workers;
    // Posts from one worker keep their order; each post wakes the UI once.
    workers.emplace_back([&] {
        for (int i = 0; i < 100; ++i) queue.post([&ran, i] { ran.push_back(i); });
    });
    // The join comes before the read of wakes, a plain int with no lock of its own.
    for (auto& w : workers) w.join();
    EXPECT_EQ(wakes, 100);
    queue.runUiTasks();
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
    queue.runUiTasks();  // a wake-up that finds nothing does nothing
    EXPECT_EQ(ran.size(), 100u);
}

TEST(UiTaskQueue, ATaskMayPostWithoutDeadlockAndRunsNextTime) {
    UiTaskQueue queue([] {});
    int second = 0;
    // If the queue held its lock while running tasks, the inner post would deadlock. The inner
    // task must wait for the second run, so a task that keeps posting cannot trap the first.
    queue.post([&] { queue.post([&] { ++second; }); });
    queue.runUiTasks();
    EXPECT_EQ(second, 0);
    queue.runUiTasks();
    EXPECT_EQ(second, 1);
}

TEST(UiTaskQueue, ShutDownDropsQueuedAndLaterTasks) {
    UiTaskQueue queue([] {});
    auto token = std::make_shared<int>(0);
    queue.post([token] {});
    EXPECT_EQ(token.use_count(), 2);
    queue.shutDown();
    EXPECT_EQ(token.use_count(), 1);  // released, never run
    bool ran = false;
    queue.post([&] { ran = true; });
    queue.runUiTasks();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace halvex::host
