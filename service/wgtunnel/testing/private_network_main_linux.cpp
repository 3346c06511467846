// main() of the tests that change the network: it moves the whole process into new network
// and mount namespaces first, while it has only one thread, so every thread and child the
// tests start lives there too. The loopback interface is brought up, and the process gets a
// private data folder (HALVEX_DATA_DIR) that is removed at the end.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/testing/private_network_linux.h"

namespace halvex::testing {
namespace {
std::string g_unavailable = "not set up";
}

const std::string& privateNetworkUnavailable() { return g_unavailable; }

}  // namespace halvex::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string& unavailable = halvex::testing::g_unavailable;
    std::filesystem::path dataDir;
    if (::geteuid() != 0) {
        unavailable = "needs root (run as root, as CI does) to create a private network namespace";
    } else if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        unavailable = std::string("cannot create a private network namespace: ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailable = std::string("cannot make mounts private: ") + std::strerror(errno);
    } else {
        unavailable.clear();
        auto netlink = halvex::tunnel::rtnl::Netlink::open();
        if (netlink)
            if (auto lo = (*netlink)->linkByName("lo")) (void)(*netlink)->setLinkUp(lo->ifindex, true);
        char pattern[] = "/tmp/halvex-nettest-XXXXXX";
        if (char* made = ::mkdtemp(pattern)) {
            dataDir = made;
            ::setenv("HALVEX_DATA_DIR", made, 1);
        }
    }
    int result = RUN_ALL_TESTS();
    if (!dataDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }
    return result;
}
