/*
 * Checks two helpers of the service: running a configured script command behind the
 * administrator's setting, and writing durations as short text. The script test uses one fake
 * runner and one log list throughout, so the closing list covers the messages of its calls in
 * order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/wgtunnel/service/duration_text.h"
#include "service/wgtunnel/service/script.h"
#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/testing/fake_system.h"

namespace halvex::tunnel::testing {
namespace {

using ::testing::ElementsAre;

TEST(ScriptCommand, GateOffSkipsGateOnRunsAndReportsFailure) {
    FakeAdminSettings settings;
    FakeScriptRunner runner;
    runner.outputs["fail"] = {"one", "two"};
    runner.statuses["fail"] = 3;
    runner.failures.emplace("missing", Error("unable to start the interpreter"));
    std::vector<std::string> log;
    ScriptContext context{settings, runner, [&](const std::string& l) { log.push_back(l); }};

    // With the gate off both calls succeed without running anything; the empty command does not
    // even log a skip.
    EXPECT_FALSE(runScriptCommand("", "Halvex", context));
    EXPECT_FALSE(runScriptCommand("fail", "Halvex", context));
    EXPECT_TRUE(runner.runs().empty());

    settings.scripts = true;
    auto err = runScriptCommand("fail", "Halvex", context);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->has(os::kGenericCommandFailed));
    // Here the script could not be started, so the runner's own error comes back instead of the
    // generic one for a non-zero exit.
    EXPECT_EQ(runScriptCommand("missing", "Halvex", context)->message(), "unable to start the interpreter");

    EXPECT_THAT(log, ElementsAre(
        "Skipping execution of script, because dangerous script execution is safely disabled: `fail`",
        "Executing: `fail`", "cmd> one", "cmd> two", "Command error exit status: 3",
        "Executing: `missing`"));
}

TEST(DurationText, ShortForms) {
    using std::chrono::milliseconds;
    EXPECT_EQ(durationText(milliseconds(0)), "0s");
    EXPECT_EQ(durationText(milliseconds(350)), "350ms");
    EXPECT_EQ(durationText(milliseconds(2250)), "2.25s");
    EXPECT_EQ(durationText(milliseconds(60000)), "1m0s");
    // 3723500 ms is 3600 s + 120 s + 3.5 s; trailing zeros of the fraction are dropped.
    EXPECT_EQ(durationText(milliseconds(3723500)), "1h2m3.5s");
}

}  // namespace
}  // namespace halvex::tunnel::testing
