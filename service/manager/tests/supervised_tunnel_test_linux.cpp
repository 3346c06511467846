// The manager with the real Linux service supervisor and a scripted stand-in for the
// tunnel service, which follows a plan file: one line per start.
//   run        report running, stop on SIGTERM
//   exit N     end with service-specific code N
//   win32 N    end with Win32 exit code N and no service-specific code
//   hang       never report running, stop on SIGTERM

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/manager/tunnel_manager.h"
#include "service/manager/tests/temp_dir.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each start adds one to the attempts file and runs the plan line of that number, so the second
// start under "exit 3\nwin32 5\nrun\n" takes "win32 5". Status lines go to the descriptor in
// HALVEX_STATUS_FD; "die N" writes none and just ends with N. The alive file is removed only by
// the TERM trap, so its absence after a start shows that the tunnel was asked to stop. The loops
// sleep briefly because bash runs a trap only once the current command has ended.
const char* const kStandIn = R"(#!/bin/bash
dir=$(dirname "$2")
n=$(( $(cat "$dir/attempts" 2>/dev/null || echo 0) + 1 ))
echo $n > "$dir/attempts"
[ "$1" = tunnel ] && [ -f "$2" ] || exit 2
action=$(sed -n "${n}p" "$dir/plan")
case "$action" in
  run)
    trap 'echo stopping >&"$HALVEX_STATUS_FD"; rm -f "$dir/alive"; exit 0' TERM
    touch "$dir/alive"
    echo running >&"$HALVEX_STATUS_FD"
    while :; do sleep 0.02; done ;;
  exit\ *) echo "exit 1066 ${action#exit }" >&"$HALVEX_STATUS_FD"; exit 1 ;;
  die\ *) exit ${action#die } ;;
  win32\ *) echo "exit ${action#win32 } 0" >&"$HALVEX_STATUS_FD"; exit 1 ;;
  hang)
    trap 'rm -f "$dir/alive"; exit 0' TERM
    touch "$dir/alive"
    while :; do sleep 0.02; done ;;
esac
exit 16
)";

class SupervisedTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::freshTempDir("halvex-supervised");
        fs::path script = dir / "stand-in-tunnel";
        std::ofstream(script) << kStandIn;
        // A file made by ofstream has no execute permission, and the supervisor has to run this
        // one.
        fs::permissions(script, fs::perms::owner_all);
        logPath = (dir / "service.log").string();
        logFile = std::fopen(logPath.c_str(), "w");
        log = std::make_unique<Logger>(logFile);
        makeManager(5s);
    }

    // Also replaces the manager in mid-test. The old one is shut down first because the assignment
    // below builds the new manager before it destroys the old one.
    void makeManager(std::chrono::milliseconds startWait) {
        if (manager) manager->shutdown();
        fs::path script = dir / "stand-in-tunnel";
        TunnelManager::Dependencies deps;
        deps.connectScm = [] { return sys::connectServiceManager(); };
        deps.tunnelFile = [](const Caller&, const Request&) -> Result<std::string> {
            return std::string("[Interface]\n");
        };
        deps.ensureDataDir = [] { return Status{}; };
        deps.confPath = (dir / "Halvex.conf").string();
        deps.executablePath = script.string();
        deps.timings = {.startWait = startWait, .stopWait = 5s, .retryPause = 10ms, .ownerPoll = 20ms};
        deps.clock.pollInterval = 10ms;
        manager = std::make_unique<TunnelManager>(std::move(deps), *log);
    }
    void TearDown() override {
        // Taken down in reverse order of SetUp: the manager was built on the log, the log on the
        // open file, and the file lies in the folder.
        if (manager) manager->shutdown();
        manager.reset();
        log.reset();
        std::fclose(logFile);
        fs::remove_all(dir);
    }

    void plan(const std::string& lines) { std::ofstream(dir / "plan") << lines; }
    int attempts() {
        std::ifstream in(dir / "attempts");
        int n = 0;
        in >> n;
        return n;
    }
    bool confExists() { return fs::exists(dir / "Halvex.conf"); }
    bool tunnelAlive() { return fs::exists(dir / "alive"); }
    int countLines(const std::string& start) {
        std::ifstream in(logPath);
        int n = 0;
        // Skips the 20-character time and compares only the beginning of the message. The length
        // check comes first because compare() throws when its position lies past the end of the
        // line.
        for (std::string line; std::getline(in, line);) n += line.size() > 20 && line.compare(20, start.size(), start) == 0;
        return n;
    }
    // Tests without an app pass pid 0, which belongs to no app process.
    Response connectAs(std::uint32_t pid) {
        Request r;
        r.op = "connect";
        r.endpoint = "198.51.100.7:51820";
        return manager->connect(Caller{.pid = pid}, r);
    }
    // Asks the supervisor over a new connection, so the answer does not depend on what the manager
    // believes.
    bool tunnelRunning() {
        auto scm = sys::connectServiceManager();
        return scm && TunnelManager::tunnelRunning(**scm);
    }

    fs::path dir;
    std::string logPath;
    std::FILE* logFile = nullptr;
    std::unique_ptr<Logger> log;
    std::unique_ptr<TunnelManager> manager;
};

TEST_F(SupervisedTunnelTest, ComesUpOnTheThirdStartAndGoesDownOnDisconnect) {
    // "exit 3" is reported as "1066 3" and gives the adapter text; "win32 5" is reported as "5 0"
    // and gives the system's text for error 5.
    plan("exit 3\nwin32 5\nrun\n");
    EXPECT_EQ(connectAs(0), okResponse());
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(countLines("tunnel stopped while starting (Unable to create network adapter), starting it again "
                         "(attempt 2 of 3)"),
              1);
    EXPECT_EQ(countLines("tunnel stopped while starting (Access is denied.), starting it again (attempt 3 of 3)"), 1);
    EXPECT_TRUE(tunnelAlive());
    EXPECT_TRUE(tunnelRunning());
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", true}}));

    EXPECT_EQ(manager->disconnect(), okResponse());
    EXPECT_FALSE(tunnelAlive());
    EXPECT_FALSE(confExists());
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", false}}));
}

TEST_F(SupervisedTunnelTest, ReportsWhyTheTunnelDidNotComeUp) {
    struct Case {
        const char* plan;
        std::string error;
    } cases[] = {
        {"exit 3\nexit 3\nexit 3\n", "Unable to create network adapter"},
        {"win32 5\nwin32 5\nwin32 5\n", "Access is denied."},
        {"hang\n", "the VPN did not start in time"},
        // A tunnel that ends before it reports anything: its exit status is no tunnel code.
        {"die 1\ndie 1\ndie 1\n", "The process terminated unexpectedly."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        // Without this the count would go on from the last case, and the fourth start would find
        // no line in a three-line plan.
        fs::remove(dir / "attempts");
        plan(c.plan);
        // A shorter wait for Running keeps the time-out case quick.
        if (c.error == "the VPN did not start in time") makeManager(300ms);
        // Only the hang case ends in a time-out. The manager with the 300 ms wait stays in use for
        // the case after it.
        const char* failure = c.error == "the VPN did not start in time" ? code::kTunnelTimeout : code::kTunnelStart;
        EXPECT_EQ(connectAs(0), errorResponse(failure, c.error));
        EXPECT_FALSE(confExists());
        EXPECT_FALSE(tunnelAlive());
        EXPECT_FALSE(tunnelRunning());
    }
}

TEST_F(SupervisedTunnelTest, TunnelEndsWithTheAppThatAskedForIt) {
    pid_t app = fork();
    ASSERT_GE(app, 0);
    // The child is only there to be killed. _exit keeps it from flushing stdio buffers copied from
    // the parent, the open log among them.
    if (app == 0) {
        pause();
        _exit(0);
    }
    plan("run\n");
    manager->prepare();  // starts the owner watch
    ASSERT_EQ(connectAs(static_cast<std::uint32_t>(app)), okResponse());
    EXPECT_EQ(manager->owner(), static_cast<std::uint32_t>(app));

    kill(app, SIGKILL);
    // Reaped at once, so the watch, which polls every 20 ms, has to cope with a pid that no longer
    // exists.
    waitpid(app, nullptr, 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The file and the tunnel go in separate steps, so the loop waits for both. Running out of
    // time is not an error here; the checks below decide.
    while ((confExists() || tunnelAlive()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(confExists());
    EXPECT_FALSE(tunnelAlive());
    EXPECT_EQ(countLines("the app (process " + std::to_string(app) + ") is gone: switching the VPN off"), 1);
}

}  // namespace
}  // namespace halvex::svc
