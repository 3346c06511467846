// The Linux service link, launcher and single-instance rule against real sockets,
// files and child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_socket_server.h"
#include "host/bridge/service_bridge.h"
#include "host/bridge/setup_launcher.h"
#include "host/bridge/single_instance.h"
#include "host/bridge/wireguard_protocol.h"

namespace halvex::host {
namespace {

using test::FakeSocketServer;
using test::TempDir;

void writeScript(const std::string& path, const std::string& body) {
    // The unnamed stream closes at the end of this statement. A script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

std::string readFile(const std::string& path) {
    // A missing file reads as an empty string, so a log that was never written shows up as a
    // failed comparison.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits for content, not mere existence, because a shell redirection creates the file
        // before echo writes to it.
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

constexpr BridgeTimings kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                              std::chrono::seconds(5), std::chrono::seconds(20)};

// Gives every test its own folder, socket path and service program. `dir` must stay the first
// member: the paths below are built from it, and it is destroyed after them.
struct LinuxLink : ::testing::Test {
    TempDir dir;
    std::string socket = dir / "service.sock";
    std::string serviceProgram = dir / "halvex-service";
    ServicePlatformOptions options;

    // The starting point is a service program that exists and nothing that could start or install
    // it. Tests change `options` before they call bridge() or call(), since the platform is made
    // from the options at that moment.
    void SetUp() override {
        writeScript(serviceProgram, "exit 0");
        options.pipeName = socket;
        options.serviceProgram = serviceProgram;
        options.systemctlProgram = "";  // no systemd unless a test provides one
        options.elevationProgram = "";  // no elevation unless a test provides one
    }
    ServiceBridge bridge() {
        // Each bridge gets a new InstallThrottle, so an install attempt in one call() does not
        // hold back the next. A test of the throttle itself has to keep one bridge.
        return ServiceBridge(MakeServicePlatform(options), kFast, std::make_shared<InstallThrottle>());
    }
    ExchangeResult call(WireGuardMethod m, const ConnectArgs& args = {}) {
        // The method decides through MayInstallService whether this exchange may run the
        // installer, as opposed to the tests that pass true or false themselves.
        return bridge().exchange(RequestLine(m, args), MayInstallService(m));
    }
};

TEST_F(LinuxLink, IsSupportedAndConnectReachTheServiceWithExactBytes) {
    FakeSocketServer server(socket);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(AnswerFor(WireGuardMethod::IsSupported, call(WireGuardMethod::IsSupported)).value,
              ChannelValue(true));

    // A well-formed refusal from the service is no link failure: it gets the code "wireguard" and
    // the service's own text as the message.
    server.setReply(R"({"error":"bad tunnel address","ok":false})");
    ChannelAnswer a = AnswerFor(WireGuardMethod::Connect, call(WireGuardMethod::Connect));
    EXPECT_EQ(a.code, "wireguard");
    EXPECT_EQ(a.message, "bad tunnel address");

    auto requests = server.requests();
    // The server closes after every reply, so two requests also mean two connections.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "{\"op\":\"hello\"}\n");
    // Default arguments are sent in full, empty strings and lists included, with 1420 and 25 as
    // the default numbers. The comparison covers key order and the final newline, which is what
    // ends a request.
    EXPECT_EQ(requests[1],
              "{\"op\":\"connect\",\"address\":\"\",\"dns\":[],\"mtu\":1420,\"peerPublicKey\":\"\","
              "\"endpoint\":\"\","
              "\"allowedIps\":[],\"persistentKeepalive\":25}\n");
}

TEST_F(LinuxLink, StoppedServiceWithNoWayToStartIt) {
    // A socket file left behind by a stopped service refuses connections.
    {
        FakeSocketServer stale(socket);
        ASSERT_TRUE(stale.start());
    }
    ::close(::open(socket.c_str(), O_CREAT | O_WRONLY, 0600));
    // The path now exists but nobody listens there. With neither systemctl nor an elevation
    // program set, the bridge has to give up.
    ChannelAnswer a = AnswerFor(WireGuardMethod::Disconnect, call(WireGuardMethod::Disconnect));
    EXPECT_EQ(a.code, "vpn_service");
    EXPECT_EQ(a.message, "The VPN service on this computer could not be reached.");

    a = AnswerFor(WireGuardMethod::IsSupported, call(WireGuardMethod::IsSupported));
    // The same failure reaches IsSupported as the value "service" and not as an error code.
    EXPECT_EQ(a.value, ChannelValue(std::string("service")));
}

TEST_F(LinuxLink, MissingServiceProgramIsBlocked) {
    // The socket is missing as well, as in other tests; the absent program is what turns the code
    // into "vpn_service_blocked". The message stays the same, so only the code tells the two
    // situations apart.
    options.serviceProgram = dir / "absent";
    ChannelAnswer a = AnswerFor(WireGuardMethod::PublicKey, call(WireGuardMethod::PublicKey));
    EXPECT_EQ(a.code, "vpn_service_blocked");
    EXPECT_EQ(a.message, "The VPN service on this computer could not be reached.");
}

TEST_F(LinuxLink, SystemdStartIsAskedForBeforeInstalling) {
    std::string log = dir / "systemctl.log";
    // Records its arguments and fails, so the start brings up no service. The log is overwritten
    // by each run, so the check below covers the arguments and not the number of calls.
    writeScript(dir / "systemctl", "echo \"$@\" > '" + log + "'; exit 5");
    options.systemdRunDir = dir.path();
    options.systemctlProgram = dir / "systemctl";
    call(WireGuardMethod::PublicKey);
    // The two options keep systemctl from waiting for the job to finish and from asking for a
    // password.
    EXPECT_EQ(readFile(log), "start --no-block --no-ask-password halvex\n");
}

TEST_F(LinuxLink, DeclinedElevationPromptAndTheThrottle) {
    std::string log = dir / "pkexec.log";
    // Exit status 126 is what pkexec gives when the user dismisses the prompt. The log is appended
    // to, so a second prompt would leave a second line.
    writeScript(dir / "pkexec", "echo \"$@\" >> '" + log + "'; exit 126");
    options.elevationProgram = dir / "pkexec";
    // One bridge for both exchanges, because the throttle lives in it.
    ServiceBridge b = bridge();
    auto first = b.exchange(RequestLine(WireGuardMethod::IsSupported), true);
    EXPECT_EQ(AnswerFor(WireGuardMethod::IsSupported, first).value,
              ChannelValue(std::string("service_declined")));
    // Installing is allowed again here, but the throttle holds it back. The answer is then the
    // plain "service", not "service_declined", since nobody was asked this time.
    auto second = b.exchange(RequestLine(WireGuardMethod::IsSupported), true);
    EXPECT_EQ(AnswerFor(WireGuardMethod::IsSupported, second).value, ChannelValue(std::string("service")));
    EXPECT_EQ(readFile(log), serviceProgram + " install\n");  // one prompt only
}

TEST_F(LinuxLink, AcceptedInstallThenTheServiceAnswers) {
    std::string marker = dir / "installed";
    // Runs its arguments as the real pkexec would and writes the marker only if they succeed. The
    // service program below succeeds only when its first argument is `install`, so the marker also
    // proves the command was right.
    writeScript(dir / "pkexec", "\"$@\" && echo yes > '" + marker + "'");
    writeScript(serviceProgram, "[ \"$1\" = install ]");
    options.elevationProgram = dir / "pkexec";
    FakeSocketServer server(socket);
    // Plays the service coming up after its installation: the socket starts to listen only once
    // the marker is there.
    std::thread installer([&] {
        if (waitForFile(marker)) server.start();
    });
    options.systemctlProgram = "";
    auto r = bridge().exchange(RequestLine(WireGuardMethod::IsSupported), true);
    // Joined before the retry, so the server is listening by then if the marker appeared. The wait
    // for the marker ends after five seconds, so this cannot hang on it.
    installer.join();
    // The 30 fast retries after the install may not cover the server's start-up on a
    // loaded machine; try once more like the app's next call would.
    if (!std::holds_alternative<std::string>(r))
        r = bridge().exchange(RequestLine(WireGuardMethod::IsSupported), false);
    EXPECT_EQ(AnswerFor(WireGuardMethod::IsSupported, r).value, ChannelValue(true));
}

TEST_F(LinuxLink, InstallerFailureOrMissingPkexecIsUnreachable) {
    // Any ordinary failure of the installer gives the same code as an elevation program that does
    // not exist; neither counts as declined.
    writeScript(dir / "pkexec", "exit 1");
    options.elevationProgram = dir / "pkexec";
    EXPECT_EQ(AnswerFor(WireGuardMethod::PublicKey, call(WireGuardMethod::PublicKey)).code, "vpn_service");
    options.elevationProgram = dir / "no-pkexec-here";
    EXPECT_EQ(AnswerFor(WireGuardMethod::PublicKey, call(WireGuardMethod::PublicKey)).code, "vpn_service");
}

// On Linux updates are packages: no downloaded program is ever started, not even an
// executable one that would count as trusted.
TEST(SetupLauncher, StartsNoDownloadedProgram) {
    TempDir dir;
    std::string ran = dir / "ran";
    writeScript(dir / "setup", "touch '" + ran + "'");
    auto launcher = MakeSetupLauncher();
    // An executable script, a missing file and a name with shell characters must give the same
    // refusal, so the outcome does not depend on what the path holds.
    for (const std::string& path : {dir / "setup", dir / "missing", std::string("relative name; rm -rf x")}) {
        LaunchResult r = launcher->launch(path, nullptr);
        EXPECT_EQ(r.outcome, LaunchOutcome::Failed) << path;
        ASSERT_TRUE(r.error) << path;
        EXPECT_EQ(r.error->message(),
                  "the setup program was not started: on Linux updates are installed as packages, never as "
                  "downloaded programs");
    }
    // The script would have created this file, so its absence shows that the refusal was not
    // merely reported after a start.
    EXPECT_NE(::access(ran.c_str(), F_OK), 0);
}

// The update folder is the user's own: made private under the run-time folder, and
// refused when it exists but another user owns it, others may enter it, or it is a link.
TEST(SetupLauncher, CacheDirIsAPrivateFolderOfTheUser) {
    // Both variables point into the test's folder, so neither the user's real run-time folder nor
    // /tmp itself is touched.
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string folder = dir / "HalvexUpdate";
    auto launcher = MakeSetupLauncher();

    auto made = launcher->cacheDir();
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, folder);
    struct stat st {};
    // lstat() and not stat(), which would follow a link and report the folder behind it.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(launcher->cacheDir(), made) << "an existing private folder is taken";

    ::chmod(folder.c_str(), 0777);
    // The mode goes back to 0700 right after this, so that the next refusal has another cause.
    EXPECT_FALSE(launcher->cacheDir()) << "open to others";
    ::chmod(folder.c_str(), 0700);
    // Only root may give a folder away, so this part is left out for ordinary users.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(launcher->cacheDir()) << "another user's";
    }
    ::rmdir(folder.c_str());
    ::mkdir((dir / "elsewhere").c_str(), 0700);
    ::symlink((dir / "elsewhere").c_str(), folder.c_str());
    // The link leads to a folder that is itself private and the user's own, so being a link is the
    // only ground for refusal.
    EXPECT_FALSE(launcher->cacheDir()) << "a link";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
}

TEST(SingleInstance, SecondClaimAsksTheFirstToShow) {
    TempDir dir;
    // Declared before `first`, so they are destroyed after the instance whose callback uses them.
    std::mutex m;
    std::condition_variable cv;
    int shows = 0;
    auto first = ClaimSingleInstance(
        [&] {
            std::lock_guard lock(m);
            ++shows;
            cv.notify_all();
        },
        {dir.path()});
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->instance);

    auto second = ClaimSingleInstance([] {}, {dir.path()});
    ASSERT_TRUE(second);
    // A second start is a successful claim without an instance; an empty result would mean that
    // the claim itself failed.
    EXPECT_FALSE(second->instance);
    EXPECT_TRUE(second->anotherInstanceRuns);
    {
        std::unique_lock lock(m);
        // The callback may have run before this wait begins. The predicate checks the counter
        // first, so an early notification is not lost.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return shows == 1; }));
    }

    // Once the first ends, the next start is the first again.
    first->instance.reset();
    // Resetting the instance above released the claim on this folder, with no restart of the
    // process needed.
    auto third = ClaimSingleInstance([] {}, {dir.path()});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->instance);
}

}  // namespace
}  // namespace halvex::host
