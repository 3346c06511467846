/*
 * Follows one real forked child through openOwnerProcess: alive, killed but not reaped, then
 * reaped and gone.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/manager/owner_process.h"

namespace halvex::svc {
namespace {

// Polls because kill() returns before the child has actually ended; five seconds is the cap.
bool becomesTrue(const std::function<bool()>& test) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(OwnerProcess, SeesARealProcessEnd) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child sleeps until SIGKILL, and _exit keeps it from running the test program's exit
    // handlers.
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::unique_ptr<OwnerProcess> owner = openOwnerProcess(static_cast<std::uint32_t>(child));
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(owner->hasExited());

    kill(child, SIGKILL);
    // Ended but not yet reaped still counts as ended.
    EXPECT_TRUE(becomesTrue([&] { return owner->hasExited(); }));
    // Reaping frees the pid, so the open by number below finds no process.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(owner->hasExited());

    // A process that is gone cannot become an owner.
    EXPECT_EQ(openOwnerProcess(static_cast<std::uint32_t>(child)), nullptr);
    EXPECT_EQ(openOwnerProcess(0), nullptr);
}

}  // namespace
}  // namespace halvex::svc
