/*
 * Exercises the Linux parts through their factory functions, with a real /bin/sh, a real missing
 * path and a real signal sent to the test process. The script tests check output and exit status,
 * the gate test checks how settings text is read, and the host test follows one stop from kill to
 * the body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "winsvc/wgtunnel/system/linux_parts.h"

namespace halvex::tunnel {
namespace {

using ::testing::ElementsAre;

TEST(ShellScriptRunner, RunsThroughTheShellWithTheTunnelNameAndBothStreams) {
    auto runner = makeShellScriptRunner();
    std::vector<std::string> lines;
    // Stdin is /dev/null, so read fails at once and no-input is printed. The last text has no
    // newline and must still arrive as a line. The order of out and err holds because both streams
    // use one pipe.
    auto status = runner->run("echo \"out $WIREGUARD_TUNNEL_NAME\"; echo err >&2; read x || echo no-input; printf tail; exit 4",
                              "Halvex", [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, 4);
    EXPECT_THAT(lines, ElementsAre("out Halvex", "err", "no-input", "tail"));
}

TEST(ShellScriptRunner, ASignalledScriptIsNotASuccess) {
    // $$ is the shell's own pid, so the shell itself dies by the signal and the result is 128 + 9
    // = 137.
    auto status = makeShellScriptRunner()->run("kill -9 $$", "Halvex", [](const std::string&) {});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(ScriptGate, ReadsTheSettingsText) {
    struct Case {
        const char* text;
        bool on;
    };
    // The key matches in any letter case, a comment after the value is ignored, and a later 0
    // overrides an earlier 1.
    const Case cases[] = {
        {"", false},
        {"DangerousScriptExecution = 1\n", true},
        {"dangerousscriptexecution=7", true},
        {"DangerousScriptExecution = 0\n", false},
        {"# DangerousScriptExecution = 1\n", false},
        {"DangerousScriptExecution = 1 # on\n", true},
        {"DangerousScriptExecution = yes\n", false},
        {"DangerousScriptExecution = 1\nDangerousScriptExecution = 0\n", false},
        {"Other = 1\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(scriptGateIn(c.text), c.on) << c.text;
    // A settings file that doesn't exist leaves the gate off.
    EXPECT_FALSE(makeFileAdminSettings("/nonexistent/halvex/settings")->dangerousScriptExecution());
}

TEST(LinuxServiceHost, StopSignalReachesTheBodyAndTheExitIsReturned) {
    auto host = makeLinuxServiceHost();
    auto status = host->run("WireGuardTunnel$Halvex", [&](ServiceSession& session) {
        std::promise<std::uint32_t> control;
        session.setControlHandler([&](std::uint32_t code) { control.set_value(code); });
        session.reportStatus(sys::ServiceState::Running, true);
        // This thread inherits the blocked mask, so the signal is left for the host's waiter. The
        // body blocks on the future until the handler has run there.
        std::thread([] { ::kill(::getpid(), SIGTERM); }).detach();
        EXPECT_EQ(control.get_future().get(), ServiceControlCode::Stop);
        EXPECT_FALSE(session.startedAtBoot());
        return ServiceExit{0, 0};
    });
    // A Status converts to true when it holds an error, the reverse of the Result checks above.
    EXPECT_FALSE(status);
}

}  // namespace
}  // namespace halvex::tunnel
