/*
 * Drives ServiceBridge against a scripted platform that supplies reply chunks, open failures and
 * install outcomes and records the calls made on it. An exchange opens the pipe with retries,
 * writes one request line and returns either the first reply line or a ServiceFailure. When the
 * pipe cannot be opened and the caller permits it, the bridge goes on to start the service and
 * then to install it, with InstallThrottle limiting how often the installer runs. The throttle
 * cases move the platform's now field by hand instead of waiting.
 */
#include "host/bridge/service_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_service_platform.h"

namespace halvex::host {
namespace {

using test::FakeServicePlatform;

struct BridgeFixture : ::testing::Test {
    std::shared_ptr<FakeServicePlatform> platform = std::make_shared<FakeServicePlatform>();
    std::shared_ptr<InstallThrottle> throttle = std::make_shared<InstallThrottle>();
    ServiceBridge bridge{platform, BridgeTimings{}, throttle};

    // The EXPECT only records a mismatch and carries on; if a reply came back instead, std::get
    // then throws, which also fails the test.
    ServiceFailureCode failureOf(const ExchangeResult& r) {
        EXPECT_TRUE(std::holds_alternative<ServiceFailure>(r));
        return std::get<ServiceFailure>(r).code;
    }
};

TEST_F(BridgeFixture, SendsOneLineAndReturnsTheFirstReplyLine) {
    // The first chunk ends in the middle of a word, so the bridge must join chunks before looking
    // for the line feed. Everything after that line feed is dropped, and the line feed itself is
    // not part of the result.
    platform->replyChunks = {"{\"ok\":tr", "ue}\n{\"extra\":1}\n"};
    auto r = bridge.exchange("{\"op\":\"hello\"}", false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "{\"ok\":true}");
    EXPECT_EQ(platform->written, "{\"op\":\"hello\"}\n");
}

TEST_F(BridgeFixture, ReplyWithoutLineFeedEndsWhenTheServiceCloses) {
    platform->replyChunks = {"{\"ok\":", "true}"};
    auto r = bridge.exchange("{\"op\":\"stats\"}", false);
    EXPECT_EQ(std::get<std::string>(r), "{\"ok\":true}");
}

TEST_F(BridgeFixture, BrokenExchangesAreUnreachable) {
    struct Case {
        const char* name;
        std::deque<std::string> chunks;
        bool failWrite;
    };
    // An empty first line counts as no answer even though valid JSON follows it. In the last row
    // the text has no line feed, and after a failed write such a partial answer is discarded; only
    // a complete line survives, as the next test shows.
    const Case cases[] = {
        {"no reply", {}, false},
        {"empty line", {"\n{\"ok\":true}\n"}, false},
        {"read fails at once", {"<fail>"}, false},
        {"write fails, nothing answered", {}, true},
        {"write fails, partial answer", {"{\"ok\":true}"}, true},
    };
    for (const auto& c : cases) {
        platform->replyChunks = c.chunks;
        platform->failWrite = c.failWrite;
        EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"stats\"}", false)), ServiceFailureCode::Unreachable)
            << c.name;
    }
}

TEST_F(BridgeFixture, AnswerSentBeforeAFailedWriteIsKept) {
    // A refused caller is answered before the service reads, and the write may then fail.
    platform->replyChunks = {"{\"ok\":false,\"error\":\"not allowed\"}\n"};
    platform->failWrite = true;
    EXPECT_EQ(std::get<std::string>(bridge.exchange("{\"op\":\"stats\"}", false)),
              "{\"ok\":false,\"error\":\"not allowed\"}");
}

// Here the write succeeded, so text received before the read broke is returned even without its
// line feed, unlike the partial answer after a failed write.
TEST_F(BridgeFixture, PartialReplyBeforeAReadFailureIsKept) {
    platform->replyChunks = {"{\"ok\":true}", "<fail>"};
    EXPECT_EQ(std::get<std::string>(bridge.exchange("{\"op\":\"stats\"}", false)), "{\"ok\":true}");
}

TEST_F(BridgeFixture, MissingPipeIsTriedRetriesPlusOneTimes) {
    platform->pipeExists = false;
    PipeOpen opened = bridge.openServicePipe(10);
    EXPECT_FALSE(opened.pipe);
    // Ten retries follow the first try, giving 11 opens, and the pauses fall between tries, giving
    // 10. There is no pause after the last failure.
    EXPECT_EQ(platform->opens, 11);
    EXPECT_EQ(platform->count("sleep 300"), 10);
}

// The two failures are handled differently: a busy pipe is waited on for 200, while a missing one
// leads to a sleep of 300. When the three scripted failures are used up, the fourth open succeeds.
TEST_F(BridgeFixture, BusyPipeIsWaitedForAndThenOpens) {
    platform->openFailures = {PipeOpenFailure::Busy, PipeOpenFailure::Busy, PipeOpenFailure::NotFound};
    PipeOpen opened = bridge.openServicePipe(10);
    EXPECT_TRUE(opened.pipe);
    EXPECT_EQ(platform->count("wait 200"), 2);
    EXPECT_EQ(platform->count("sleep 300"), 1);
}

// Busy tries do not use up the 10 retries, or the bridge would stop at 11 opens. A separate
// ceiling of 60 ends the loop although 100 failures are queued.
TEST_F(BridgeFixture, BusyAttemptsAreBoundedAndOtherErrorsStopAtOnce) {
    platform->openFailures = std::deque<PipeOpenFailure>(100, PipeOpenFailure::Busy);
    EXPECT_FALSE(bridge.openServicePipe(10).pipe);
    EXPECT_EQ(platform->opens, 60);

    platform->opens = 0;
    // Assigning a new queue also discards the 40 Busy entries left over from the first half.
    platform->openFailures = {PipeOpenFailure::Other};
    EXPECT_FALSE(bridge.openServicePipe(10).pipe);
    EXPECT_EQ(platform->opens, 1);
}

TEST_F(BridgeFixture, CallsThatMayNotInstallNeverStartOrPrompt) {
    platform->pipeExists = false;
    EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"disconnect\"}", false)), ServiceFailureCode::Unreachable);
    EXPECT_EQ(platform->count("start"), 0);
    EXPECT_EQ(platform->installs, 0);
}

TEST_F(BridgeFixture, MissingServiceProgramIsBlockedWithoutStartOrPrompt) {
    platform->pipeExists = false;
    platform->programExists = false;
    // The caller allows installing, yet the absent program is noticed before any attempt to start
    // or install, and the result is Blocked, not Unreachable.
    EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"publicKey\"}", true)), ServiceFailureCode::Blocked);
    EXPECT_EQ(platform->count("start"), 0);
    EXPECT_EQ(platform->installs, 0);
}

TEST_F(BridgeFixture, StartedServiceIsUsedWithoutInstalling) {
    // The pipe is missing for the first 11 tries (the plain open), then the service starts.
    platform->openFailures = std::deque<PipeOpenFailure>(11, PipeOpenFailure::NotFound);
    // An empty startResult stands for a successful start. The 11 queued failures are spent by
    // then, so the next open works and the installer is not needed.
    platform->startResult = std::nullopt;
    auto r = bridge.exchange("{\"op\":\"hello\"}", true);
    EXPECT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(platform->count("start"), 1);
    EXPECT_EQ(platform->installs, 0);
}

TEST_F(BridgeFixture, InstallOutcomesMapToCodes) {
    struct Case {
        InstallOutcome outcome;
        bool servesAfter;
        std::optional<ServiceFailureCode> failure;
    };
    const Case cases[] = {
        {InstallOutcome::Installed, true, std::nullopt},
        {InstallOutcome::Installed, false, ServiceFailureCode::Unreachable},
        {InstallOutcome::Declined, false, ServiceFailureCode::Declined},
        {InstallOutcome::Failed, false, ServiceFailureCode::Unreachable},
    };
    for (const auto& c : cases) {
        // Each row gets its own platform and throttle; with shared ones, the first install would
        // throttle the rows after it.
        auto p = std::make_shared<FakeServicePlatform>();
        p->pipeExists = false;
        p->serveAfterInstall = c.servesAfter;
        p->installOutcome = c.outcome;
        ServiceBridge b(p, BridgeTimings{}, std::make_shared<InstallThrottle>());
        auto r = b.exchange("{\"op\":\"hello\"}", true);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<ServiceFailure>(r));
            EXPECT_EQ(std::get<ServiceFailure>(r).code, *c.failure);
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(r));
        }
        EXPECT_EQ(p->count("install 60000"), 1);
    }
}

TEST_F(BridgeFixture, ProgramDeletedDuringInstallIsBlocked) {
    // The installer ran but no pipe appeared: unreachable while the program is there,
    // blocked once it is gone.
    auto p = std::make_shared<FakeServicePlatform>();
    p->pipeExists = false;
    p->installOutcome = InstallOutcome::Installed;
    ServiceBridge b(p, BridgeTimings{}, std::make_shared<InstallThrottle>());
    auto ensured = b.ensureServiceAndConnect();
    EXPECT_EQ(std::get<ServiceFailure>(ensured).code, ServiceFailureCode::Unreachable);
    p->programExists = false;
    // The clock has not moved since the first call, so the installer is still throttled here. The
    // answer is Blocked all the same, so the missing program takes precedence over the throttle.
    ensured = b.ensureServiceAndConnect();
    EXPECT_EQ(std::get<ServiceFailure>(ensured).code, ServiceFailureCode::Blocked);
}

TEST_F(BridgeFixture, InstallerIsThrottledForTwentySeconds) {
    platform->pipeExists = false;
    platform->installOutcome = InstallOutcome::Declined;
    EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"hello\"}", true)), ServiceFailureCode::Declined);
    // At 19999 ms the installer is still held back and the caller sees Unreachable; one more
    // millisecond makes exactly 20000, which is enough. The refused call in between must not
    // restart the period, or the third call would come only 1 ms into a new one.
    platform->now += 19999;
    EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"hello\"}", true)), ServiceFailureCode::Unreachable);
    EXPECT_EQ(platform->installs, 1);
    platform->now += 1;
    EXPECT_EQ(failureOf(bridge.exchange("{\"op\":\"hello\"}", true)), ServiceFailureCode::Declined);
    EXPECT_EQ(platform->installs, 2);
}

// Callers pass times from 5000 to 5007 and may arrive in any order, so one with an earlier time
// than the winner's must be refused too. The final call at 25007 is at least 20000 after whichever
// caller won.
TEST(InstallThrottle, OnlyOneOfManyRacingCallersMayPrompt) {
    InstallThrottle throttle;
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { granted += throttle.tryBegin(5000 + i, std::chrono::milliseconds(20000)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted, 1);
    EXPECT_TRUE(throttle.tryBegin(5000 + 7 + 20000, std::chrono::milliseconds(20000)));
}

}  // namespace
}  // namespace halvex::host
