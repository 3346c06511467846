/*
 * Runs ManagerService and the runner's ManagerCore together over temporary folders, real local
 * sockets and, where a tunnel is needed, a fake service control. The tests are mostly about order:
 * what happens before the pipe is claimed, before it serves, and while the service stops.
 * HALVEX_DATA_DIR and HALVEX_PIPE point the code at the test's own folder and are unset at the
 * end. The environment belongs to the whole process, so these tests must not run at the same time
 * in one process.
 */
#include "service/manager/manager_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "sys/local_pipe.h"
#include "service/pipe_client.h"

#include "sys/testing/fake_service_control.h"
#include "service/manager/tests/temp_dir.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

TEST(ManagerService, LogsToTheDataFolderAndHooksIntoTheRunner) {
    fs::path dir = testing::freshTempDir("halvex-manager-service");
    // The folder is removed again so that its absence further down proves that neither the
    // constructor nor hooks() created it.
    fs::remove(dir);
    // Set before the service is built, because the constructor asks for its paths at once.
    ASSERT_EQ(::setenv("HALVEX_DATA_DIR", dir.c_str(), 1), 0);

    Logger log;
    ManagerService service(log, [](const Caller&, const Request&) -> Result<std::string> {
        return Error("bad tunnel address");
    });
    std::vector<std::string> order;
    ManagerHooks base;
    base.operations.publicKey = [](const Caller&, const Request&) { return okResponse(); };
    base.openLog = [&] { order.push_back("base log"); };
    base.beforeServe = [&] { order.push_back("base start"); };
    base.onStop = [&] { order.push_back("base stop"); };
    ManagerHooks hooks = service.hooks(std::move(base));
    EXPECT_FALSE(fs::exists(dir));  // nothing is touched before the runner has the pipe
    // Opening the log does not create its folder, so the folder has to exist before the openLog
    // hook runs. An empty Status is success.
    ASSERT_FALSE(ensureDataDir());
    hooks.openLog();

    ASSERT_TRUE(hooks.operations.publicKey && hooks.operations.connect && hooks.operations.disconnect &&
                hooks.operations.forget && hooks.operations.stats);
    // The tunnel file callback fails, and its message must reach the caller unchanged as a bad
    // request.
    EXPECT_EQ(hooks.operations.connect(Caller{}, Request{}), errorResponse(code::kBadRequest, "bad tunnel address"));

    hooks.beforeServe();
    hooks.onStop();
    // One entry per hook shows that wrapping keeps the caller's hooks and runs each of them once.
    EXPECT_EQ(order, (std::vector<std::string>{"base log", "base start", "base stop"}));

    std::ifstream in(dir / "service.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Skips the 20 characters of the time stamp, as wide as "2024/01/02 12:30:45 ".
    EXPECT_EQ(line.substr(20), "connect: bad tunnel address");
    // Takes the logger off the file in the folder that is about to be deleted.
    log.setOutput(stderr);
    ::unsetenv("HALVEX_DATA_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex::svc

namespace halvex::svc {
namespace {

// The runner's start and stop with the tunnel manager's hooks: a tunnel left running is
// stopped and its file deleted before any request is served (the pipe's name is claimed
// first, so that a second instance touches nothing); stopping the service stops the tunnel.
TEST(ManagerService, LeftoverTunnelIsStoppedBeforeThePipeOpens) {
    fs::path dir = testing::freshTempDir("halvex-manager-start");
    const fs::path pipe = dir / "service.sock";
    const fs::path conf = dir / "Halvex.conf";
    ASSERT_EQ(::setenv("HALVEX_DATA_DIR", dir.c_str(), 1), 0);
    ASSERT_EQ(::setenv("HALVEX_PIPE", pipe.c_str(), 1), 0);
    std::ofstream(conf) << "[Interface]\n";

    sys::testing::FakeServiceControl scm;
    bool pipeClaimedAtStop = false, confExistedAtStop = false;
    sys::testing::FakeService& tunnel = scm.add(
        "WireGuardTunnel$Halvex", {.status = {.state = sys::ServiceState::Running}});
    // Looks at the disk at the very moment of the stop; afterwards the order of claiming the pipe,
    // stopping the tunnel and deleting the file could no longer be seen.
    tunnel.onStop = [&](sys::testing::FakeService& s) {
        pipeClaimedAtStop = fs::exists(pipe);
        confExistedAtStop = fs::exists(conf);
        s.status = {};
    };

    std::string logPath = (dir / "log.txt").string();
    std::FILE* logFile = std::fopen(logPath.c_str(), "w");
    Logger log(logFile);
    TunnelManager::Dependencies deps;
    deps.connectScm = scm.connector();
    deps.tunnelFile = [](const Caller&, const Request&) -> Result<std::string> { return std::string(); };
    deps.ensureDataDir = [] { return Status{}; };
    deps.confPath = conf.string();
    deps.executablePath = "/opt/halvex/halvex-service";
    // This constructor leaves the log where it is, so the lines land in log.txt and can be read
    // back below.
    ManagerService service(log, std::move(deps));

    {
        ManagerCore core(service.hooks(ManagerHooks{}), log);
        ASSERT_FALSE(core.prepare().has_value());
        ASSERT_FALSE(core.serve().has_value());
        EXPECT_TRUE(pipeClaimedAtStop);
        // The file was there during the stop and is gone after serve(): the tunnel is stopped
        // first and its file deleted second.
        EXPECT_TRUE(confExistedAtStop);
        EXPECT_FALSE(fs::exists(conf));
        EXPECT_TRUE(fs::exists(pipe));
        EXPECT_EQ(scm.service("WireGuardTunnel$Halvex").stops, 1);

        // The service stops while a tunnel runs: the tunnel goes too.
        scm.service("WireGuardTunnel$Halvex").status = {.state = sys::ServiceState::Running};
        // Puts the file back, since the start-up clean-up deleted it; without it the last check in
        // this block would prove nothing.
        std::ofstream(conf) << "[Interface]\n";
        core.stop();
        EXPECT_EQ(scm.service("WireGuardTunnel$Halvex").stops, 2);
        EXPECT_FALSE(fs::exists(conf));
    }

    // Closing flushes the stream, so the file is complete before it is read.
    std::fclose(logFile);
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    // The list is exact: stopping the tunnel during normal shutdown adds no line, unlike finding
    // one left over at the start.
    EXPECT_EQ(lines, (std::vector<std::string>{"Halvex service 1.0.0 starting",
                                               "a tunnel was still running from before: stopping it",
                                               "Halvex service stopped"}));
    ::unsetenv("HALVEX_DATA_DIR");
    ::unsetenv("HALVEX_PIPE");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex::svc

namespace halvex::svc {
namespace {

// The environment of a manager core over a socket and a data folder of its own.
struct CoreFolder {
    // Declare it before the core in a test, so that it is destroyed last and the folder and
    // variables outlast the core using them.
    CoreFolder() {
        dir = testing::freshTempDir("halvex-manager-core");
        pipe = dir / "service.sock";
        conf = dir / "Halvex.conf";
        ::setenv("HALVEX_DATA_DIR", dir.c_str(), 1);
        ::setenv("HALVEX_PIPE", pipe.c_str(), 1);
    }
    ~CoreFolder() {
        ::unsetenv("HALVEX_DATA_DIR");
        ::unsetenv("HALVEX_PIPE");
        fs::remove_all(dir);
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir, pipe, conf;
};

// A second instance finds the pipe served before it touches anything: no log line, no
// hook, and the running instance's configuration file stays.
TEST(ManagerCore, SecondInstanceTouchesNothing) {
    CoreFolder folder;
    std::FILE* firstLog = std::tmpfile();
    Logger first(firstLog);
    ManagerCore running(ManagerHooks{}, first);
    ASSERT_FALSE(running.prepare());
    ASSERT_FALSE(running.serve());
    std::ofstream(folder.conf) << "[Interface]\n";

    const fs::path logPath = folder.dir / "second.log";
    std::FILE* secondLog = std::fopen(logPath.c_str(), "w");
    Logger second(secondLog);
    bool hookRan = false;
    ManagerHooks hooks;
    // One callback serves all three hooks, so the flag catches whichever of them runs.
    hooks.openLog = hooks.beforeServe = hooks.onStop = [&] { hookRan = true; };
    {
        // The inner scope destroys the second core before the checks, so a hook, a log line or a
        // deletion in its destructor would be noticed too.
        ManagerCore core(hooks, second);
        Status err = core.prepare();
        ASSERT_TRUE(err);
        EXPECT_TRUE(sys::isPipeTaken(*err));
        EXPECT_EQ(err->message(), "another process already serves " + folder.pipe.string());
    }
    std::fclose(secondLog);
    EXPECT_FALSE(hookRan);
    EXPECT_EQ(folder.read(logPath), "");
    EXPECT_TRUE(fs::exists(folder.conf));
    // The failed second instance must not remove the socket on its way out, or the first could no
    // longer be reached.
    EXPECT_TRUE(fs::exists(folder.pipe));
    running.stop();
    std::fclose(firstLog);
}

// A request that is still being answered when the service stops does not hold the
// tunnel's stop: the clean-up runs first, then the connection is waited for.
TEST(ManagerCore, StopRunsTheCleanUpBeforeWaitingForConnections) {
    if (::getuid() != 0) GTEST_SKIP() << "the test program is trusted as a caller only when run by root";
    CoreFolder folder;
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false, cleanedUp = false, cleanUpSeenByTheRequest = false;

    ManagerHooks hooks;
    // Holds its request open until the clean-up has run, which puts the core in exactly the state
    // under test: a connection still busy when stop() is called.
    hooks.operations.stats = [&](const Caller&, const Request&) {
        std::unique_lock lock(mutex);
        answering = true;
        changed.notify_all();
        // The mutex is released while waiting, so onStop can take it. The result is the
        // predicate's value: had stop() waited for connections first, this would time out after 10
        // seconds and give false instead of hanging forever.
        cleanUpSeenByTheRequest = changed.wait_for(lock, std::chrono::seconds(10), [&] { return cleanedUp; });
        return okResponse();
    };
    hooks.onStop = [&] {
        std::lock_guard lock(mutex);
        cleanedUp = true;
        changed.notify_all();
    };
    std::FILE* logFile = std::tmpfile();
    Logger log(logFile);
    ManagerCore core(hooks, log);
    ASSERT_FALSE(core.prepare());
    ASSERT_FALSE(core.serve());

    // The call blocks until the answer arrives, so it needs a thread of its own; the answer itself
    // does not matter.
    std::thread client([&] { (void)callPipe(R"({"op":"stats"})", folder.pipe.string()); });
    {
        std::unique_lock lock(mutex);
        // Without this wait stop() might run before the request arrives, and the test would not
        // exercise a busy connection.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answering; }));
    }
    core.stop();
    client.join();
    EXPECT_TRUE(cleanUpSeenByTheRequest);
    std::fclose(logFile);
}

}  // namespace
}  // namespace halvex::svc
