// The real-peer hook against a real WireGuard interface (userspace driver in a private
// network namespace). Needs root and the WireGuard tools; skipped otherwise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "process.h"
#include "test_support.h"
#include "wg_command.h"

namespace halvex::demo {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::json;
using test::testKey;

// Looks in a fixed list of folders and does not read the PATH variable.
bool onPath(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / program)) return true;
    return false;
}

// Answers one line per peer: the key, a tab and its addresses. wg can run outside the private
// namespace because it reaches the userspace driver through a socket in the file system.
std::string allowedIps(const std::string& interfaceName) {
    auto child = test::ChildProcess::start({"/usr/bin/wg", "show", interfaceName, "allowed-ips"});
    if (!child) return {};
    std::string text;
    while (auto line = child->readLine(2s)) text += *line + "\n";
    child->wait(2s);
    return text;
}

class RealWireGuard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::runningAsRoot() || !onPath("wireguard-go") || !onPath("wg") || !onPath("ip") ||
            !std::filesystem::exists("/dev/net/tun"))
            GTEST_SKIP() << "needs root, wireguard-go, wg, ip and /dev/net/tun";
        // wireguard-go looks at this when it starts, so it is set first.
        setenv("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1", 1);
        if (auto err = runProgram({"ip", "netns", "add", ns}, 5s)) GTEST_SKIP() << err->message();
        // Set between the two commands, so a driver that fails to start still gets its namespace
        // removed.
        nsMade = true;
        if (auto err = runProgram({"ip", "netns", "exec", ns, "wireguard-go", name}, 10s))
            GTEST_SKIP() << "wireguard-go cannot run here: " << err->message();
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, when there may be nothing to
        // remove.
        if (!nsMade) return;
        // Deleting the interface makes the driver exit, and it has to happen while the namespace
        // that holds it still exists.
        runProgram({"ip", "netns", "exec", ns, "ip", "link", "del", name}, 5s);
        runProgram({"ip", "netns", "del", ns}, 5s);
    }

    // Interface names hold at most 15 characters, so the process id is cut to five digits: 1234567
    // gives dpwg34567. The namespace name has no such short limit and keeps the whole id.
    std::string name = "dpwg" + std::to_string(test::processId() % 100000);
    std::string ns = "demo-provider-test-" + std::to_string(test::processId());
    bool nsMade = false;
};

TEST_F(RealWireGuard, ConnectAdmitsTheDeviceKeyAndDisconnectRemovesIt) {
    ProviderOptions options;
    options.registrar = std::make_shared<WgCommandRegistrar>("wg", name);
    options.realPeer = RealPeer{"10.99.0.1:51820", testKey(77)};
    test::LocalProvider provider(json::object(), options);
    std::string token = provider.login();

    std::string key = testKey(5);
    auto res = provider.post(
        "/vpn/wg/connect",
        json{{"server_id", 5}, {"public_key", key}, {"device_id", "real-device-0001"}}.dump(), token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The whole text is compared, so a second peer or a wider address range would fail too.
    EXPECT_EQ(allowedIps(name), key + "\t10.8.0.2/32\n");

    provider.post("/vpn/wg/disconnect", json{{"server_id", 5}, {"public_key", key}}.dump(), token);
    EXPECT_EQ(allowedIps(name), "");
}

}  // namespace
}  // namespace halvex::demo
