// The host's pipe client against the real manager service, run in the foreground with
// its paths moved into a temporary folder. The service trusts only the program named
// halvex beside it, so the host's pipe tool is copied there under that name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "fake_socket_server.h"

namespace halvex::host {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun runTool(const std::string& program, const std::string& arg, const std::string& socket) {
    std::string command = "HALVEX_PIPE='" + socket + "' '" + program + "' " + arg + " 2>&1";
    ToolRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
}

TEST(RealService, HostToolReachesTheManagerAndReportsItsAbsence) {
    const char* binDir = std::getenv("HALVEX_BIN_DIR");
    if (!binDir || !fs::exists(fs::path(binDir) / "halvex-service") ||
        !fs::exists(fs::path(binDir) / "halvex-pipe-check"))
        GTEST_SKIP() << "halvex-service or halvex-pipe-check is not built";

    test::TempDir dir;
    fs::copy_file(fs::path(binDir) / "halvex-service", dir / "halvex-service");
    fs::copy_file(fs::path(binDir) / "halvex-pipe-check", dir / "halvex");
    fs::create_directory(dir / "data");
    const std::string socket = dir / "service.sock";
    const std::string host = dir / "halvex";

    pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        ::setenv("HALVEX_PIPE", socket.c_str(), 1);
        ::setenv("HALVEX_DATA_DIR", (dir / "data").c_str(), 1);
        std::string program = dir / "halvex-service";
        ::execl(program.c_str(), program.c_str(), "service", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(socket)) << "the manager service did not open its socket";

    ToolRun supported = runTool(host, "isSupported", socket);
    EXPECT_EQ(supported.out, "true");
    EXPECT_EQ(supported.status, 0);

    // Empty tunnel fields are refused by the service itself, with its code.
    ToolRun connected = runTool(host, "connect", socket);
    EXPECT_EQ(connected.status, 1);
    EXPECT_EQ(connected.out.rfind("error bad_request: ", 0), 0u) << connected.out;

    // Any other program is refused: the app hears the service's code and text.
    ToolRun refused = runTool(std::string(binDir) + "/halvex-pipe-check", "stats", socket);
    EXPECT_EQ(refused.out, "error not_allowed: not allowed");

    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(service, &status, 0);

    ToolRun stopped = runTool(host, "disconnect", socket);
    EXPECT_EQ(stopped.out, "error vpn_service: The VPN service on this computer could not be reached.");
    EXPECT_EQ(stopped.status, 1);
}

}  // namespace
}  // namespace halvex::host
