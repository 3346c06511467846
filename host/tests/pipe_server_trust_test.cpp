// Who may serve the control pipe: the rule as a table, and the Linux socket link refusing
// a server run by another user before any request is written.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fake_socket_server.h"
#include "host/bridge/pipe_server_trust.h"
#include "host/bridge/service_bridge.h"
#include "host/bridge/wireguard_protocol.h"

namespace halvex::host {
namespace {

using test::FakeSocketServer;
using test::TempDir;

// A server is trusted when its identity is determined and it is either the system account or the
// host's own user. The last row shows that an undetermined identity overrides both flags, so
// values left in the struct after a failed lookup cannot grant trust. CheckPipeServer must agree
// with the plain predicate on each row, returning an error exactly when trust is refused.
TEST(PipeServerTrust, RuleTable) {
    struct Case {
        const char* name;
        bool determined, systemAccount, sameUser, trusted;
    };
    const Case cases[] = {
        {"system account", true, true, false, true},
        {"host's own user", true, false, true, true},
        {"system account running the host", true, true, true, true},
        {"another user", true, false, false, false},
        {"unknown identity", false, false, false, false},
        {"unknown identity claiming system", false, true, true, false},
    };
    for (const Case& c : cases) {
        PipeServerIdentity id;
        id.determined = c.determined;
        id.systemAccount = c.systemAccount;
        id.sameUserAsHost = c.sameUser;
        EXPECT_EQ(IsTrustedPipeServer(id), c.trusted) << c.name;
        EXPECT_EQ(!CheckPipeServer(id).has_value(), c.trusted) << c.name;
    }
}

// The first argument is the process id, which has no bearing on the verdict; only the two uids do.
// Uid 0 may serve a host of another uid and equal uids match, but the last row shows the rule is
// not symmetric: a host running as root refuses a server with uid 1000.
TEST(PipeServerTrust, UnixCredentialsTable) {
    struct Case {
        std::uint32_t serverUid, hostUid;
        bool trusted;
    };
    const Case cases[] = {{0, 1000, true}, {1000, 1000, true}, {0, 0, true}, {65534, 1000, false}, {1000, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsTrustedPipeServer(IdentityFromUnixCredentials(42, c.serverUid, c.hostUid)), c.trusted)
            << c.serverUid << " serving " << c.hostUid;
}

TEST(PipeServerTrust, RefusalNamesTheServer) {
    auto error = CheckPipeServer(IdentityFromUnixCredentials(4242, 65534, 1000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "the control pipe is served by an untrusted process (process 4242, uid 65534)");
}

constexpr BridgeTimings kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                              std::chrono::seconds(5), std::chrono::seconds(20)};

// Points the platform at a socket and a service program path chosen by the test, so that an
// installed service on the same machine is not involved.
ServicePlatformOptions optionsFor(const std::string& socket, const std::string& serviceProgram) {
    ServicePlatformOptions options;
    options.pipeName = socket;
    options.serviceProgram = serviceProgram;
    options.systemctlProgram = "";
    options.elevationProgram = "";
    return options;
}

// The counterpart of the refusal test below: the fake server runs inside this process, so its uid
// equals the host's. Without this case, a link that refused every server would still pass the
// other one.
TEST(PipeServerTrust, ServerOfTheSameUserIsAnswered) {
    TempDir dir;
    FakeSocketServer server(dir / "service.sock");
    ASSERT_TRUE(server.start());
    ServiceBridge bridge(MakeServicePlatform(optionsFor(dir / "service.sock", dir / "halvex-service")), kFast,
                         std::make_shared<InstallThrottle>());
    // IsSupported turns failures into text values instead of errors, so comparing with true is
    // what proves that a real reply arrived. The false argument forbids starting or installing a
    // service.
    auto r = bridge.exchange(RequestLine(WireGuardMethod::IsSupported), false);
    EXPECT_EQ(AnswerFor(WireGuardMethod::IsSupported, r).value, ChannelValue(true));
    EXPECT_EQ(server.requests().size(), 1u);
}

// Child side: as `nobody`, serves `path` and reports for every connection how many bytes
// the host wrote before closing ('0' none, '1' some).
[[noreturn]] void serveAsNobody(const std::string& path, int ready, int report) {
    // The group has to change first, because once setuid has given up root the process may no
    // longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
        ::_exit(3);
    ::chmod(path.c_str(), 0777);
    // The byte goes out only after bind and listen have succeeded, so the parent cannot try to
    // connect before the socket accepts connections.
    if (::write(ready, "r", 1) != 1) ::_exit(4);
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        // A host that writes gets no reply and would wait: the first read decides, within 2 s.
        char buf[256];
        pollfd p{c, POLLIN, 0};
        // A peer that closes without writing makes poll return 1 and recv return 0, which is
        // reported as '0' at once; silence for the whole 2 s gives the same report.
        ssize_t total = ::poll(&p, 1, 2000) == 1 ? ::recv(c, buf, sizeof buf, 0) : 0;
        ::close(c);
        if (::write(report, total > 0 ? "1" : "0", 1) != 1) ::_exit(5);
    }
}

// Returns false on a timeout, on an error and at end of file alike, leaving out unchanged. A
// timeout of 0 takes only what is already waiting.
bool readByte(int fd, char& out, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && ::read(fd, &out, 1) == 1;
}

TEST(PipeServerTrust, ServerOfAnotherUserIsUnreachableAndGetsNoRequest) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    TempDir dir;
    // The child has dropped root by the time it binds, so it needs write permission on this folder
    // to create the socket.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string socket = dir / "service.sock";

    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The call does not return, so the child never runs the rest of the test. The parent then
    // closes its write ends, so that a child that dies early shows up as end of file instead of a
    // full timeout.
    if (child == 0) serveAsNobody(socket, ready[1], report[1]);
    ::close(ready[1]);
    ::close(report[1]);
    char c = 0;
    ASSERT_TRUE(readByte(ready[0], c, 5000)) << "the stand-in server did not start";

    ServiceBridge bridge(MakeServicePlatform(optionsFor(socket, dir / "halvex-service")), kFast,
                         std::make_shared<InstallThrottle>());
    ::testing::internal::CaptureStderr();
    // The refusal reason goes to stderr while the caller gets only the general message, so both
    // are checked. Finding the child's pid in the log proves that the identity check ended the
    // exchange, not a missing socket.
    ChannelAnswer a = AnswerFor(WireGuardMethod::PublicKey, bridge.exchange(RequestLine(WireGuardMethod::PublicKey), false));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.code, "vpn_service");
    EXPECT_EQ(a.message, "The VPN service on this computer could not be reached.");
    EXPECT_NE(log.find("the control pipe is served by an untrusted process (process " + std::to_string(child) +
                       ", uid 65534)"),
              std::string::npos)
        << log;

    // The host connected once and closed without writing its request.
    ASSERT_TRUE(readByte(report[0], c, 5000)) << "the host never connected";
    EXPECT_EQ(c, '0');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    while (readByte(report[0], c, 0)) EXPECT_EQ(c, '0');
    ::close(ready[0]);
    ::close(report[0]);
}

}  // namespace
}  // namespace halvex::host
