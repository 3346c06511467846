/*
 * Runs the script runner, the script gate and the service host against the real system, with real
 * shells, /proc and a real SIGTERM. The script tests collect output lines through a callback while
 * the run blocks, then judge the returned status: a script's own exit code is a value, and a
 * script stopped at its time limit is an error. Two of them go on to examine the background
 * process a script left, using the pid it printed. The gate cases are plain text in and a bool
 * out. The host test blocks inside the service body until a signal sent to its own process arrives
 * as a control.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "service/wgtunnel/system/linux_parts.h"

namespace halvex::tunnel {
namespace {

using ::testing::ElementsAre;

TEST(ShellScriptRunner, RunsThroughTheShellWithTheTunnelNameAndBothStreams) {
    auto runner = makeShellScriptRunner();
    std::vector<std::string> lines;
    // The script's input is at its end, so read fails and prints no-input; tail has no line feed
    // and must still arrive as a line.
    auto status = runner->run("echo \"out $WIREGUARD_TUNNEL_NAME\"; echo err >&2; read x || echo no-input; printf tail; exit 4",
                              "Halvex", [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(status) << status.error().message();
    // A non-zero exit is an answer, not an error.
    EXPECT_EQ(*status, 4);
    EXPECT_THAT(lines, ElementsAre("out Halvex", "err", "no-input", "tail"));
}

TEST(ShellScriptRunner, ASignalledScriptIsNotASuccess) {
    // $$ is the shell's own pid, so the shell itself dies of signal 9 and the status is 128 + 9 =
    // 137.
    auto status = makeShellScriptRunner()->run("kill -9 $$", "Halvex", [](const std::string&) {});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGKILL);
}

// Ended, or a zombie nobody has collected yet.
bool processGone(const std::string& pid) {
    // With the process gone the file cannot be opened, and text stays empty.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may contain one itself, so the last one counts:
    // in "12 (sleep) Z 1" the state is two characters after it.
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Names sort as text, so "10" would come before "2". Throws when the process has already gone.
std::vector<std::string> descriptorsOf(const std::string& pid) {
    std::vector<std::string> fds;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) fds.push_back(fd.path().filename());
    std::sort(fds.begin(), fds.end());
    return fds;
}

// A descriptor of the service without close-on-exec (as a library might open one) stays
// out of the script, and so out of any background process it leaves; and the run ends
// with the script, although that process still holds the script's output.
TEST(ShellScriptRunner, TheScriptGetsItsThreeDescriptorsOnlyAndEndsWithoutItsBackgroundProcess) {
    int inheritable = ::open("/dev/null", O_RDONLY);
    // Below 3 it would pass for a standard stream, and the check would prove nothing.
    ASSERT_GE(inheritable, 3);
    std::vector<std::string> lines;
    auto status = makeShellScriptRunner()->run(
        "ls /proc/$$/fd; sleep 300 & echo \"background $!\"",
        "Halvex", [&](const std::string& l) { lines.push_back(l); });
    ::close(inheritable);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, 0);
    // Three descriptor names from ls, then the line with the background pid.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3), ElementsAre("0", "1", "2"));
    ASSERT_EQ(lines[3].rfind("background ", 0), 0u);
    // "background " has 11 characters; the rest is the pid.
    const std::string background = lines[3].substr(11);
    EXPECT_THAT(descriptorsOf(background), ElementsAre("0", "1", "2"));
    ::kill(std::stoi(background), SIGKILL);
}

// A script past its time is stopped with what it started, and the run fails.
TEST(ShellScriptRunner, AScriptThatOutlivesItsTimeIsStopped) {
    // The shell waits on a 300 second sleep, so "never" would be printed only if the sleep ended
    // and the shell lived on.
    std::vector<std::string> lines;
    auto status = makeShellScriptRunner(std::chrono::milliseconds(50))
                      ->run("sleep 300 & echo $!; wait; echo never", "Halvex",
                            [&](const std::string& l) { lines.push_back(l); });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "the command did not finish within 50 ms and was stopped");
    ASSERT_EQ(lines.size(), 1u);
    // The kill takes effect a little later, so this polls for about a second (500 times 2 ms).
    for (int i = 0; i < 500 && !processGone(lines[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(processGone(lines[0]));
}

TEST(ScriptGate, ReadsTheSettingsText) {
    struct Case {
        const char* text;
        bool on;
    };
    // The name matches in either case, a non-zero number turns the gate on, a comment after the
    // value is ignored, and the later of two entries wins.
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
    // A settings file that does not exist leaves the gate off.
    EXPECT_FALSE(makeFileAdminSettings("/nonexistent/halvex/settings")->dangerousScriptExecution());
}

TEST(LinuxServiceHost, StopSignalReachesTheBodyAndTheExitIsReturned) {
    auto host = makeLinuxServiceHost();
    auto status = host->run("WireGuardTunnel$Halvex", [&](ServiceSession& session) {
        std::promise<std::uint32_t> control;
        // The handler is set before the signal is sent; the promise takes one value, so a second
        // control would throw here.
        session.setControlHandler([&](std::uint32_t code) { control.set_value(code); });
        session.reportStatus(sys::ServiceState::Running, true);
        std::thread([] { ::kill(::getpid(), SIGTERM); }).detach();
        EXPECT_EQ(control.get_future().get(), ServiceControlCode::Stop);
        EXPECT_FALSE(session.startedAtBoot());
        return ServiceExit{0, 0};
    });
    // A Status holds an error or nothing, so false means success.
    EXPECT_FALSE(status);
}

}  // namespace
}  // namespace halvex::tunnel
