/*
 * Checks the manager service with its hooks called directly, then driven through ManagerCore with
 * a fake service control. Both tests work in a temporary folder that is passed in through
 * environment variables, which must be set before the service or the core is built. The recorded
 * order, the files on disk and the log lines show what ran and when.
 */
#include "winsvc/manager/manager_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sys/testing/fake_service_control.h"
#include "winsvc/manager/tests/temp_dir.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

TEST(ManagerService, LogsToTheDataFolderAndHooksIntoTheRunner) {
    fs::path dir = testing::freshTempDir("halvex-manager-service");
    // The folder is removed again so that the service has to create it itself.
    fs::remove(dir);
    ASSERT_EQ(::setenv("HALVEX_DATA_DIR", dir.c_str(), 1), 0);

    Logger log;
    // The tunnel file callback fails on purpose, so connect ends with a known error.
    ManagerService service(log, [](const Caller&, const Request&) -> Result<std::string> {
        return Error("bad tunnel address");
    });
    std::vector<std::string> order;
    ManagerHooks base;
    // An operation the tunnel manager does not supply; it must survive the merge into the returned
    // hooks.
    base.operations.publicKey = [](const Caller&, const Request&) { return okResponse(); };
    base.beforeServe = [&] { order.push_back("base start"); };
    base.onStop = [&] { order.push_back("base stop"); };
    ManagerHooks hooks = service.hooks(std::move(base));

    ASSERT_TRUE(hooks.operations.publicKey && hooks.operations.connect && hooks.operations.disconnect &&
                hooks.operations.forget && hooks.operations.stats);
    // The callback's error text must reach the client unchanged.
    EXPECT_EQ(hooks.operations.connect(Caller{}, Request{}), errorResponse("bad tunnel address"));

    hooks.beforeServe();
    hooks.onStop();
    EXPECT_EQ(order, (std::vector<std::string>{"base start", "base stop"}));

    std::ifstream in(dir / "service.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // The time prefix takes 20 characters ("2006/01/02 15:04:05 "), so the message starts at index
    // 20.
    EXPECT_EQ(line.substr(20), "connect: bad tunnel address");
    // Detaches the logger from the file before its folder is deleted.
    log.setOutput(stderr);
    ::unsetenv("HALVEX_DATA_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex::svc

namespace halvex::svc {
namespace {

// The runner's start and stop with the tunnel manager's hooks: a tunnel left running is
// stopped and its file deleted before the pipe exists; stopping the service stops the tunnel.
TEST(ManagerService, LeftoverTunnelIsStoppedBeforeThePipeOpens) {
    fs::path dir = testing::freshTempDir("halvex-manager-start");
    // The pipe is an entry in the file system here, so fs::exists can tell whether it is open.
    const fs::path pipe = dir / "service.sock";
    const fs::path conf = dir / "Halvex.conf";
    ASSERT_EQ(::setenv("HALVEX_DATA_DIR", dir.c_str(), 1), 0);
    ASSERT_EQ(::setenv("HALVEX_PIPE", pipe.c_str(), 1), 0);
    std::ofstream(conf) << "[Interface]\n";

    sys::testing::FakeServiceControl scm;
    // Both start at the opposite of the expected value, so the checks fail if the stop callback
    // does not run.
    bool pipeExistedAtStop = true, confExistedAtStop = false;
    sys::testing::FakeService& tunnel = scm.add(
        "WireGuardTunnel$Halvex", {.status = {.state = sys::ServiceState::Running}});
    // Runs at the moment the fake service is stopped and records which files exist then, which the
    // test could not see afterwards.
    tunnel.onStop = [&](sys::testing::FakeService& s) {
        pipeExistedAtStop = fs::exists(pipe);
        confExistedAtStop = fs::exists(conf);
        s.status = {};
    };

    std::string logPath = (dir / "log.txt").string();
    std::FILE* logFile = std::fopen(logPath.c_str(), "w");
    Logger log(logFile);
    TunnelManager::Dependencies deps;
    deps.connectScm = scm.connector();
    deps.tunnelFile = [](const Caller&, const Request&) -> Result<std::string> { return std::string(); };
    // Replaces the step for the tunnel manager alone; prepare() calls the ensureDataDir function
    // directly, hence the environment variable above.
    deps.ensureDataDir = [] { return Status{}; };
    deps.confPath = conf.string();
    deps.executablePath = "/opt/halvex/halvex-service";
    ManagerService service(log, std::move(deps));

    {
        // The inner scope destroys the core before the log file is closed, because its destructor
        // calls stop() on the same logger.
        ManagerCore core(service.hooks(ManagerHooks{}), log);
        // A Status holds a value when there is an error, so no value means success.
        ASSERT_FALSE(core.prepare().has_value());
        ASSERT_FALSE(core.serve().has_value());
        EXPECT_FALSE(pipeExistedAtStop);
        // The configuration must still exist while the tunnel is being stopped and be gone once
        // serve() returns.
        EXPECT_TRUE(confExistedAtStop);
        EXPECT_FALSE(fs::exists(conf));
        EXPECT_TRUE(fs::exists(pipe));
        EXPECT_EQ(scm.service("WireGuardTunnel$Halvex").stops, 1);

        // The service stops while a tunnel runs: the tunnel goes too.
        scm.service("WireGuardTunnel$Halvex").status = {.state = sys::ServiceState::Running};
        // The start deleted the first configuration, so a new one is needed to see the stop delete
        // it.
        std::ofstream(conf) << "[Interface]\n";
        core.stop();
        EXPECT_EQ(scm.service("WireGuardTunnel$Halvex").stops, 2);
        EXPECT_FALSE(fs::exists(conf));
    }

    std::fclose(logFile);
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    // The exact list also shows that the destructor's second stop() logs nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"Halvex service 1.0.0 starting",
                                               "a tunnel was still running from before: stopping it",
                                               "Halvex service stopped"}));
    ::unsetenv("HALVEX_DATA_DIR");
    ::unsetenv("HALVEX_PIPE");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex::svc
