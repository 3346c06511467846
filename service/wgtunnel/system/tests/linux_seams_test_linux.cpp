// The Linux seams against the kernel, in the test's private network and mount namespaces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "sys/child_process.h"
#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/linux_seams.h"
#include "service/wgtunnel/system/resolv_conf.h"
#include "service/wgtunnel/testing/private_network_linux.h"
#include "service/wgtunnel/tunnel_mark.h"

namespace halvex::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// For literals known to be valid: the parse result is dereferenced unchecked.
net::IpPrefix prefix(const char* text) { return *net::IpPrefix::parse(text); }

// Returns what the command printed, errors included, so a failed command shows up in the text
// compared. The exit status is dropped, and the result is empty when the shell cannot be started.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

// An interface of the private namespace (one end of a veth pair, both ends up), with its index.
int makeInterface(const std::string& name) {
    // The peer gets the name plus "p". Linux interface names hold at most 15 characters, so name
    // may have 14.
    shell("ip link add " + name + " type veth peer name " + name + "p && ip link set " + name + "p up && ip link set " +
          name + " up");
    auto nl = rtnl::Netlink::open();
    auto link = (*nl)->linkByName(name);
    // Kernel indexes start at 1, so 0 tells the caller that the interface was not made.
    return link ? link->ifindex : 0;
}

TEST(RtnetlinkNetwork, AddressesRoutesAndTheFullTunnelRules) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    const int tun = makeInterface("hvnet0");
    const int lan = makeInterface("hvlan0");
    ASSERT_GT(tun, 0);
    // Gives the local side a default route of its own, which the tunnel's default route then has
    // to beat.
    shell("ip address add 192.168.7.2/24 dev hvlan0 && ip route add default via 192.168.7.1 dev hvlan0");
    Result<LinuxNetwork> network = makeRtnetlinkNetwork();
    ASSERT_TRUE(network.ok()) << network.error().message();
    NetworkConfig& config = *network->config;
    // On Linux the luid is simply the interface index.
    const std::uint64_t luid = std::uint64_t(tun);

    // Status is true when it holds an error, so ASSERT_FALSE demands success here and below.
    ASSERT_FALSE(config.setAddresses(luid, net::Family::v4, {prefix("10.9.0.2/24")}));
    ASSERT_FALSE(config.setAddresses(luid, net::Family::v4, {prefix("10.9.0.3/24")}));
    auto nl = rtnl::Netlink::open();
    EXPECT_THAT(*(*nl)->addresses(tun, net::Family::v4), ElementsAre(prefix("10.9.0.3/24"))) << "replaced, not added";

    const std::vector<RouteEntry> full{{prefix("0.0.0.0/0"), net::IpAddress(), 0}, {prefix("10.50.0.0/16"), net::IpAddress(), 0}};
    ASSERT_FALSE(config.setRoutes(luid, net::Family::v4, full));
    ASSERT_FALSE(config.setRoutes(luid, net::Family::v4, full)) << "idempotent";
    EXPECT_THAT(shell("ip route get 203.0.113.9"), HasSubstr("dev hvnet0"));
    // A marked packet must skip the tunnel's table; otherwise the tunnel's encrypted packets would
    // be routed back into the tunnel.
    EXPECT_THAT(shell("ip route get 203.0.113.9 mark 0x4856"), HasSubstr("dev hvlan0")) << "the tunnel's own UDP";
    // This address lies in hvlan0's own /24, which must win over the tunnel's default route.
    EXPECT_THAT(shell("ip route get 192.168.7.20"), HasSubstr("dev hvlan0")) << "the local network stays local";
    // ip prints the mark in hex and the table in decimal: 0x4856 is 18518, one number for both.
    EXPECT_THAT(shell("ip -4 rule"), HasSubstr("not from all fwmark 0x4856 lookup 18518"));

    // The system table shows the local network's default route, never the tunnel's.
    Result<std::vector<SystemRoute>> system = config.routes(net::Family::v4);
    ASSERT_TRUE(system.ok());
    for (const SystemRoute& r : *system) {
        // Zero prefix bits mark a default route; other routes are not checked.
        if (r.destination.bits() == 0) {
            EXPECT_EQ(r.luid, std::uint64_t(lan));
        }
    }

    // An empty list takes away the routes and the rule with them, so lookups fall back to hvlan0.
    ASSERT_FALSE(config.setRoutes(luid, net::Family::v4, {}));
    EXPECT_THAT(shell("ip route get 203.0.113.9"), HasSubstr("dev hvlan0"));
    EXPECT_THAT(shell("ip -4 rule"), Not(HasSubstr("18518")));
    ASSERT_FALSE(config.setAddresses(luid, net::Family::v4, {}));
    EXPECT_TRUE((*nl)->addresses(tun, net::Family::v4)->empty());
}

TEST(RtnetlinkNetwork, SettingsMissingInterfacesAndKernelTexts) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    const int tun = makeInterface("hvnet1");
    Result<LinuxNetwork> network = makeRtnetlinkNetwork();
    ASSERT_TRUE(network.ok());
    NetworkConfig& config = *network->config;

    Result<IpInterfaceSettings> settings = config.ipInterface(std::uint64_t(tun), net::Family::v6);
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    // Starts from the settings just read, so the fields not changed here are written back as they
    // were.
    IpInterfaceSettings wanted = *settings;
    // IPv6 needs an MTU of at least 1280, so 1380 is a value the kernel accepts.
    wanted.mtu = 1380;
    wanted.routerDiscovery = false;
    wanted.dadTransmits = 0;
    ASSERT_FALSE(config.setIpInterface(std::uint64_t(tun), net::Family::v6, wanted));
    settings = config.ipInterface(std::uint64_t(tun), net::Family::v6);
    EXPECT_EQ(settings->mtu, 1380u);
    EXPECT_FALSE(settings->routerDiscovery);
    EXPECT_EQ(settings->dadTransmits, 0u);

    // An index that no interface in this small namespace has.
    const std::uint64_t missing = 99999;
    Result<IpInterfaceSettings> none = config.ipInterface(missing, net::Family::v4);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().osCode(), os::kNotFound);
    Status noRoutes = config.setRoutes(missing, net::Family::v4, {{prefix("10.0.0.0/8"), net::IpAddress(), 0}});
    ASSERT_TRUE(noRoutes);
    EXPECT_EQ(noRoutes->osCode(), os::kNotFound);
    // Adding routes to a missing interface fails but removing them succeeds, so cleanup works
    // after the interface has gone.
    EXPECT_FALSE(config.setRoutes(missing, net::Family::v4, {})) << "taking routes away from a gone interface is done";
    EXPECT_FALSE(config.interfaceUp(missing));

    // A failure the kernel explains keeps its words and carries no errno as a Windows code.
    Status tooSmall = config.setIpInterface(std::uint64_t(tun), net::Family::v4, [&] {
        IpInterfaceSettings s = *config.ipInterface(std::uint64_t(tun), net::Family::v4);
        // 20 is below the 68 bytes IPv4 requires of a link, so the kernel refuses it.
        s.mtu = 20;
        return s;
    }());
    ASSERT_TRUE(tooSmall);
    EXPECT_THAT(tooSmall->message(), HasSubstr("set the MTU of interface"));
    EXPECT_FALSE(tooSmall->osCode().has_value()) << tooSmall->message();
}

TEST(RtnetlinkEvents, InterfacesThatComeAndGoAfterTheRegistration) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    // Made before the registration, so it must not be reported as added.
    const int old = makeInterface("hvold0");
    Result<LinuxNetwork> network = makeRtnetlinkNetwork();
    ASSERT_TRUE(network.ok());
    std::mutex mutex;
    std::vector<std::string> seen;
    // The callback can run on another thread while this one polls, so seen is touched only under
    // the mutex.
    auto registration = network->events->watchInterfaces([&](const InterfaceEvent& e) {
        std::lock_guard lock(mutex);
        const char* change = e.change == InterfaceChange::added ? "added" : e.change == InterfaceChange::deleted ? "deleted" : "parameters";
        // Gives lines such as "7 v4 added", which the counts below compare whole.
        seen.push_back(std::to_string(e.luid) + (e.family == net::Family::v4 ? " v4 " : " v6 ") + change);
    });
    ASSERT_TRUE(registration.ok());
    const int fresh = makeInterface("hvnew0");
    // Deleted right after it was made, so the added events must arrive even if the interface is
    // gone by the time they are handled.
    shell("ip link del hvnew0");
    const std::string id = std::to_string(fresh);
    // The caller must hold the mutex.
    auto has = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    // Waits up to 5 seconds for the v6 deletion. The lock is released before each sleep so that
    // the callback can append; on time-out the counts below fail.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
        {
            std::lock_guard lock(mutex);
            if (has(id + " v6 deleted")) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Ends the events before the results are read. The mutex is not held yet, since a reset that
    // waits for a running callback would otherwise deadlock.
    registration->reset();
    std::lock_guard lock(mutex);
    // Exactly one of each: a repeated event fails as much as a lost one.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id + " v4 added"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id + " v6 added"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id + " v4 deleted"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id + " v6 deleted"), 1);
    for (const std::string& line : seen)
        EXPECT_NE(line, std::to_string(old) + " v4 added") << "an interface from before only changes";
}

// Gives each test a temporary folder with the paths of a resolver file and its backup, so the
// machine's own resolv.conf stays out of it. Neither file exists until a test makes it.
class ResolvConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this must be a writable array and not a string
        // literal.
        char pattern[] = "/tmp/halvex-resolv-XXXXXX";
        _dir = ::mkdtemp(pattern);
        file = _dir / "resolv.conf";
        backup = _dir / "resolv.conf.original";
    }
    void TearDown() override { fs::remove_all(_dir); }
    // A missing file reads as empty text.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole content; the temporary stream is closed at the end of the statement, so
    // the text is on disk on return.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path _dir, file, backup;
};

TEST_F(ResolvConfTest, WrittenThenPutBackAlsoByTheNextRunAfterACrash) {
    put(file, "nameserver 192.168.1.1\n");
    {
        ResolvConf conf(file, backup);
        ASSERT_FALSE(conf.write({*net::IpAddress::parse("10.8.0.1")}, {"vpn.example"}));
        // The second write must leave the backup alone; a fresh backup now would save the first
        // write's text and lose the original.
        ASSERT_FALSE(conf.write({*net::IpAddress::parse("10.8.0.1"), *net::IpAddress::parse("fd00::1")}, {}));
        // One line per address, in the order given.
        EXPECT_THAT(read(file), HasSubstr("nameserver 10.8.0.1\nnameserver fd00::1\n"));
        EXPECT_TRUE(fs::exists(backup));
        // ... and the process dies here, without restore().
    }
    // A new object with the same paths knows only what is on disk, as after a restart.
    ResolvConf next(file, backup);
    ASSERT_FALSE(next.recover());
    EXPECT_EQ(read(file), "nameserver 192.168.1.1\n") << "the first original, not a tunnel's text";
    EXPECT_FALSE(fs::exists(backup));
    // recover() has already used up the backup.
    EXPECT_FALSE(next.restore()) << "nothing to put back is not an error";
}

TEST_F(ResolvConfTest, ALinkComesBackAsTheSameLink) {
    put(_dir / "stub-resolv.conf", "nameserver 127.0.0.53\n");
    // The relative target is resolved from the link's own folder, so it stays within the temporary
    // one.
    fs::create_symlink("stub-resolv.conf", file);
    ResolvConf conf(file, backup);
    ASSERT_FALSE(conf.write({*net::IpAddress::parse("10.8.0.1")}, {}));
    // The link is replaced by a regular file; writing through it would change its target.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read(_dir / "stub-resolv.conf"), "nameserver 127.0.0.53\n") << "the daemon's file is untouched";
    ASSERT_FALSE(conf.restore());
    ASSERT_TRUE(fs::is_symlink(file));
    // Compares the text stored in the link, so an absolute path to the same file would fail.
    EXPECT_EQ(fs::read_symlink(file), "stub-resolv.conf");
}

TEST_F(ResolvConfTest, AMountPointIsRewrittenInPlace) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();  // its private mount namespace
    put(file, "nameserver 192.168.1.1\n");
    put(_dir / "namespace-resolv.conf", "nameserver 198.51.100.53\n");
    // From here on, file shows the content of namespace-resolv.conf, and a write to one is seen in
    // the other.
    ASSERT_EQ(::mount((_dir / "namespace-resolv.conf").c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0);
    ResolvConf conf(file, backup);
    // The kernel refuses to rename over a mount point, so the file cannot be swapped for a new one
    // and its content has to be rewritten.
    ASSERT_FALSE(conf.write({*net::IpAddress::parse("10.8.0.1")}, {}));
    EXPECT_THAT(read(_dir / "namespace-resolv.conf"), HasSubstr("nameserver 10.8.0.1\n"));
    ASSERT_FALSE(conf.restore());
    EXPECT_EQ(read(_dir / "namespace-resolv.conf"), "nameserver 198.51.100.53\n");
    ::umount(file.c_str());
    // Unmounting uncovers the file underneath, which neither the write nor the restore may have
    // changed.
    EXPECT_EQ(read(file), "nameserver 192.168.1.1\n");
}

TEST(SystemResolver, NamesAndTheirFailures) {
    auto resolver = makeSystemResolver(2s);
    Result<std::vector<net::IpAddress>> local = resolver->resolve("localhost");
    ASSERT_TRUE(local.ok()) << local.error().message();
    EXPECT_TRUE(std::any_of(local->begin(), local->end(), [](const net::IpAddress& a) { return a.isLoopback(); }));
    // Without a reachable DNS server the lookup hangs: the limit ends it.
    Result<std::vector<net::IpAddress>> none = makeSystemResolver(300ms)->resolve("no-such-host.invalid");
    // The .invalid domain is reserved and does not resolve.
    ASSERT_FALSE(none.ok());
    // Only the start is compared, because the reason after it depends on whether the resolver
    // answered or the limit struck.
    EXPECT_THAT(none.error().message(), HasSubstr("unable to resolve no-such-host.invalid: "));
}

// The capability lines of a /proc status text, e.g. "CapEff:\t0000000000001000".
std::vector<std::string> capabilityLines(const std::string& status) {
    // Keeps the lines that begin with "Cap", in their order; other lines are skipped.
    std::vector<std::string> lines;
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Cap", 0) == 0) lines.push_back(line);
    return lines;
}

// What every thread of the process holds, one line per thread and set that is not just
// CAP_NET_ADMIN (CapInh and CapAmb: nothing).
std::string threadsWithMore() {
    // Linux keeps capabilities per thread, so /proc/self/status alone would show just the main
    // thread. An empty result means that every set is as expected.
    std::string more;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "status");
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& line : capabilityLines(text.str())) {
            const bool none = line.rfind("CapInh:", 0) == 0 || line.rfind("CapAmb:", 0) == 0;
            // The kernel prints each set as 16 hex digits, so finding all 16 amounts to equality,
            // and a set with too little is reported too. 0x1000 is bit 12, CAP_NET_ADMIN.
            if (line.substr(line.find(':') + 1).find(none ? "0000000000000000" : "0000000000001000") == std::string::npos)
                more += "thread " + task.path().filename().string() + ": " + line + "\n";
        }
    }
    return more;
}

// The drop reaches every thread: the calling one, threads waiting in poll, in a condition
// variable and in a sleep, the helper that forks programs (and what it starts later), and
// a thread started afterwards. Run in a child process, since a drop cannot be undone.
TEST(CapabilityDropper, EveryThreadOfTheProcessKeepsOnlyNetAdmin) {
    // Carries the child's findings to the parent, since a failed expectation in the child would
    // not count in the parent's test result.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Forked before the threads below are made, because a fork carries over only the calling
    // thread.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Empty text writes nothing, so an outcome without problems leaves the pipe empty.
        auto say = [&](const std::string& text) {
            [[maybe_unused]] ssize_t n = ::write(report[1], text.data(), text.size());
        };
        int idle[2];
        // _exit skips the exit handlers and buffered output copied from the parent; status 2 fails
        // the check at the end.
        if (::pipe(idle) != 0) ::_exit(2);
        std::mutex mutex;
        std::condition_variable never;
        bool stop = false;
        // Blocks without a limit until a byte arrives in idle.
        std::thread polling([&] {
            pollfd p{idle[0], POLLIN, 0};
            ::poll(&p, 1, -1);
        });
        std::thread waiting([&] {
            std::unique_lock lock(mutex);
            never.wait(lock, [&] { return stop; });
        });
        std::thread sleeping([&] {
            // 50 times 10 ms keeps this thread going in and out of sleep for about half a second,
            // across the drop.
            for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(10ms);
        });
        sys::ChildOptions first;  // starts the fork helper before the drop, as wireguard-go does
        first.argv = {"/bin/true"};
        if (!sys::runProgram(first, 5s)) say("could not run /bin/true\n");

        if (Status err = makeCapabilityDropper()->dropPrivileges()) say("drop: " + err->message() + "\n");
        say(threadsWithMore());
        std::string later;
        // A new thread takes its capabilities from the one that starts it, and /proc/thread-self
        // shows the reading thread's own. The immediate join makes it safe to read later without a
        // lock.
        std::thread([&] {
            std::ifstream in("/proc/thread-self/status");
            std::stringstream text;
            text << in.rdbuf();
            for (const std::string& line : capabilityLines(text.str()))
                if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapBnd:", 0) == 0) later += line + "\n";
        }).join();
        if (later != "CapEff:\t0000000000001000\nCapBnd:\t0000000000001000\n") say("a later thread: " + later);
        sys::ChildOptions program;
        // grep reads its own status, so this shows what a program holds after an exec. For root,
        // an exec refills the permitted set from the bounding set, so the bounding set must have
        // shrunk as well.
        program.argv = {"/bin/sh", "-c", "grep -E '^Cap(Prm|Eff|Bnd)' /proc/self/status"};
        Result<std::string> seen = sys::runProgram(program, 5s);
        const std::string want = "CapPrm:\t0000000000001000\nCapEff:\t0000000000001000\nCapBnd:\t0000000000001000\n";
        if (!seen || *seen != want) say("a program started afterwards: " + (seen ? *seen : seen.error().message()));

        // The byte makes idle[0] readable, which ends the endless poll.
        [[maybe_unused]] ssize_t n = ::write(idle[1], "x", 1);
        {
            std::lock_guard lock(mutex);
            // Set under the mutex; otherwise the waiting thread could test stop, miss the
            // notification and sleep on.
            stop = true;
        }
        never.notify_all();
        // The joins also show that the three threads still run and can end after the drop.
        polling.join();
        waiting.join();
        sleeping.join();
        ::_exit(0);
    }
    ::close(report[1]);
    // Reading stops when the last write end closes, hence the close above. The pipe is drained
    // before waitpid, so a child with much to say cannot block on a full pipe.
    std::string problems;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) problems.append(buffer, std::size_t(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit by signal or with another status fails even if the child reported nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace halvex::tunnel
