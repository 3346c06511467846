#include "winsvc/manager/manager_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

TEST(ManagerService, LogsToTheDataFolderAndHooksIntoTheRunner) {
    fs::path dir = fs::temp_directory_path() / "halvex-manager-service-test";
    fs::remove_all(dir);
    ASSERT_EQ(::setenv("HALVEX_DATA_DIR", dir.c_str(), 1), 0);

    Logger log;
    ManagerService service(log, [](const Caller&, const Request&) -> Result<std::string> {
        return Error("bad tunnel address");
    });
    std::vector<std::string> order;
    ManagerHooks base;
    base.operations.publicKey = [](const Caller&, const Request&) { return okResponse(); };
    base.beforeServe = [&] { order.push_back("base start"); };
    base.onStop = [&] { order.push_back("base stop"); };
    ManagerHooks hooks = service.hooks(std::move(base));

    ASSERT_TRUE(hooks.operations.publicKey && hooks.operations.connect && hooks.operations.disconnect &&
                hooks.operations.forget && hooks.operations.stats);
    EXPECT_EQ(hooks.operations.connect(Caller{}, Request{}), errorResponse("bad tunnel address"));

    hooks.beforeServe();
    hooks.onStop();
    EXPECT_EQ(order, (std::vector<std::string>{"base start", "base stop"}));

    std::ifstream in(dir / "service.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(20), "connect: bad tunnel address");
    log.setOutput(stderr);
    ::unsetenv("HALVEX_DATA_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex::svc
