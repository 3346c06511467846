// The control pipe server over a real Unix socket.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <grp.h>
#include <unistd.h>

#include "sys/local_pipe.h"
#include "sys/paths.h"
#include "sys/pipe_access_linux.h"
#include "service/pipe_client.h"
#include "service/pipe_server.h"

using namespace halvex;
using namespace halvex::svc;
using namespace std::chrono_literals;

namespace {

class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halvex-pipe-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        _dir = pattern;
        path = _dir + "/run/service.sock";  // the folder does not exist yet
        _oldUmask = ::umask(077);           // the strictest a service might run with
        logFile = std::tmpfile();
        log = std::make_unique<Logger>(logFile);
        ::setenv("HALVEX_GROUP", "halvex-no-such-group", 1);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_GROUP");
        ::umask(_oldUmask);
        server.reset();
        std::fclose(logFile);
        std::filesystem::remove_all(_dir);
    }

    // Serves with this test program counting as the desktop host.
    void start(Operations operations = {}, bool trustUs = true, PipeServer::Options options = {}) {
        options.path = path;
        options.trust.installDir = trustUs ? sys::installDir() : "/nonexistent";
        std::string exe = sys::executablePath();
        options.trust.hostProgram = exe.substr(exe.rfind('/') + 1);
        options.trust.windowsPaths = false;
        server = std::make_unique<PipeServer>(std::move(operations), *log, options);
        ASSERT_FALSE(server->start());
    }

    int connectRaw() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    static std::string readAll(int fd) {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

    // Sends bytes, optionally closes the sending side, and returns everything answered.
    std::string exchange(const std::string& bytes, bool closeSending = false) {
        int fd = connectRaw();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the server may answer and close before taking everything
            sent += static_cast<std::size_t>(n);
        }
        if (closeSending) ::shutdown(fd, SHUT_WR);
        std::string reply = readAll(fd);
        ::close(fd);
        return reply;
    }

    std::string logText() {
        std::fflush(logFile);
        std::rewind(logFile);
        std::string text;
        char buffer[1024];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, logFile)) > 0) text.append(buffer, n);
        return text;
    }

    std::string _dir;
    mode_t _oldUmask = 022;
    std::string path;
    std::FILE* logFile = nullptr;
    std::unique_ptr<Logger> log;
    std::unique_ptr<PipeServer> server;
};

}  // namespace

TEST_F(PipeServerTest, AnswersOneLineAndCloses) {
    start();
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
    // Without the pipe's group on the machine, only the service's own user may reach it.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(_dir + "/run").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
}

// With the group: its members may reach the socket, nobody else.
TEST_F(PipeServerTest, TheSocketBelongsToThePipeGroup) {
    ::setenv("HALVEX_GROUP", "root", 1);  // gid 0, a group every machine has
    start();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, 0u);
}

// Who is served, through the real socket: clients forked as other accounts, each with the
// groups it is given, ask for hello. A client that cannot even connect (the socket's mode)
// counts as refused too.
TEST_F(PipeServerTest, OnlyRootTheServersUserAndRegularMembersOfTheGroupAreServed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
    ::setenv("HALVEX_GROUP", "root", 1);  // the pipe's group is gid 0 here
    start();
    ::chmod(_dir.c_str(), 0755);

    const std::string served = "{\"ok\":true,\"version\":\"1.0.0\"}\n";
    const std::string notAllowed = "{\"code\":\"not_allowed\",\"error\":\"not allowed\",\"ok\":false}\n";
    struct Case {
        const char* who;
        uid_t uid;
        std::vector<gid_t> groups;
        std::string want;  // empty: cannot connect
    } cases[] = {
        {"root", 0, {}, served},
        {"a regular member of the group", 1500, {0}, served},
        {"a regular member through its primary group", 1501, {}, served},
        {"a regular account outside the group", 1502, {100}, ""},
        {"nobody", 65534, {65534}, ""},
        {"nobody in the group", 65534, {0}, notAllowed},
        {"a system account in the group", 999, {0}, notAllowed},
        {"an account above UID_MAX in the group", 60001, {0}, notAllowed},
    };
    for (const Case& c : cases) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            gid_t primary = c.uid == 1501 ? 0 : c.uid;
            if (::setgroups(c.groups.size(), c.groups.data()) != 0 || ::setresgid(primary, primary, primary) != 0 ||
                ::setresuid(c.uid, c.uid, c.uid) != 0)
                ::_exit(3);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(0);
            [[maybe_unused]] ssize_t n = ::send(fd, "{\"op\":\"hello\"}\n", 15, MSG_NOSIGNAL);
            char buffer[256];
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(4);
            ::_exit(0);
        }
        ::close(out[1]);
        std::string reply = readAll(out[0]);
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.who;
        EXPECT_EQ(reply, c.want) << c.who;
    }
    EXPECT_NE(logText().find("of user S-1-22-1-999, an account that may not use the service"), std::string::npos)
        << logText();
}

TEST(PipeAccess, RegularAccountsComeFromLoginDefs) {
    sys::RegularAccounts defaults = sys::regularAccountsIn("");
    EXPECT_EQ(defaults.min, 1000u);
    EXPECT_EQ(defaults.max, 60000u);
    sys::RegularAccounts set = sys::regularAccountsIn("# UID_MIN 7\nUID_MIN\t\t\t 500\nUID_MAX 30000 # old\nSYS_UID_MIN 100\n");
    EXPECT_EQ(set.min, 500u);
    EXPECT_EQ(set.max, 30000u);
    sys::RegularAccounts bad = sys::regularAccountsIn("UID_MIN -5\nUID_MAX lots\n");
    EXPECT_EQ(bad.min, 1000u);
    EXPECT_EQ(bad.max, 60000u);
}

TEST(PipeAccess, TheRule) {
    sys::PipeAccess access;
    access.serverUid = 0;
    access.group = 4242;
    EXPECT_TRUE(sys::admitted(access, 0, {}));
    EXPECT_TRUE(sys::admitted(access, 1000, {1000, 4242}));
    EXPECT_TRUE(sys::admitted(access, 60000, {4242}));
    EXPECT_FALSE(sys::admitted(access, 1000, {1000}));
    EXPECT_FALSE(sys::admitted(access, 999, {4242}));
    EXPECT_FALSE(sys::admitted(access, 60001, {4242}));
    EXPECT_FALSE(sys::admitted(access, 65534, {4242}));
    access.group.reset();  // no group on the machine: members of nothing
    EXPECT_FALSE(sys::admitted(access, 1000, {4242}));
    access.serverUid = 1000;  // a service run by a user serves that user
    EXPECT_TRUE(sys::admitted(access, 1000, {}));
    EXPECT_TRUE(sys::admitted(access, 0, {}));
}

TEST_F(PipeServerTest, FramingAndDecodingErrors) {
    start();
    const std::string hello = "{\"ok\":true,\"version\":\"1.0.0\"}\n";
    const std::string bad = "{\"code\":\"bad_request\",\"error\":\"bad request\",\"ok\":false}\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool closeSending;
        std::string want;
    } cases[] = {
        {"capital letters", "{\"op\":\"HELLO\"}\n", false, "{\"code\":\"bad_request\",\"error\":\"unknown request\",\"ok\":false}\n"},
        {"mtu as a string", "{\"op\":\"connect\",\"mtu\":\"x\"}\n", false, bad},
        {"not JSON", "hello\n", false, bad},
        {"no line feed, sending side closed", "{\"op\":\"hello\"}", true, hello},
        {"only the first line counts", "{\"op\":\"hello\"}\n{\"op\":\"connect\"}\n", false, hello},
        {"70000 bytes without a line feed", "{\"op\":\"hello\",\"pad\":\"" + std::string(70000, 'a') + "\"}", false, bad},
        {"a line that fills 64 KiB exactly",
         "{\"op\":\"hello\",\"pad\":\"" + std::string(65536 - 24, 'a') + "\"}\n", false, hello},
        {"empty line", "\n", false, bad},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.bytes, c.closeSending), c.want) << c.name;
}

TEST_F(PipeServerTest, UntrustedCallerIsRefusedBeforeReading) {
    start({}, /*trustUs=*/false);
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"code\":\"not_allowed\",\"error\":\"not allowed\",\"ok\":false}\n");
    EXPECT_NE(logText().find("refused a request from " + sys::executablePath()), std::string::npos);
}

TEST_F(PipeServerTest, OperationsSeeTheCaller) {
    Caller seen;
    Operations operations;
    operations.publicKey = [&seen](const Caller& caller, const Request&) {
        seen = caller;
        return Response{{"ok", true}, {"publicKey", "AAAA"}};
    };
    start(operations);
    EXPECT_EQ(exchange("{\"op\":\"publicKey\"}\n"), "{\"ok\":true,\"publicKey\":\"AAAA\"}\n");
    EXPECT_EQ(seen.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(seen.exe, sys::executablePath());
    EXPECT_EQ(seen.sid, "S-1-22-1-" + std::to_string(::getuid()));
    EXPECT_EQ(seen.elevated, ::getuid() == 0);
}

TEST_F(PipeServerTest, ClientThatSendsNothingGetsNoReplyAndBlocksNobody) {
    start();
    int silent = connectRaw();  // holds its connection open without a byte

    std::string closedEarly = exchange("", /*closeSending=*/true);
    EXPECT_EQ(closedEarly, "");  // nothing read: nothing answered

    constexpr int kClients = 200;
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { replies[i] = exchange("{\"op\":\"hello\"}\n"); });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(replies[i], "{\"ok\":true,\"version\":\"1.0.0\"}\n") << i;

    // Stopping does not wait for the silent client to speak.
    auto began = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(readAll(silent), "");
    ::close(silent);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Silent clients hold at most the allowed number of connections; the next client waits
// for one of them to end and is then answered.
TEST_F(PipeServerTest, ConnectionsBeyondTheLimitWaitForAFreeOne) {
    PipeServer::Options options;
    options.maxConnections = 2;
    options.requestTimeout = options.requestTimeoutWhenFull = 1h;
    start({}, true, options);
    int silent[2] = {connectRaw(), connectRaw()};

    auto next = std::async(std::launch::async, [&] { return exchange("{\"op\":\"hello\"}\n"); });
    const std::string full = "pipe: 2 connections open; the next waits for one to end";
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (logText().find(full) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(logText().find(full), std::string::npos);
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);

    ::close(silent[0]);
    EXPECT_EQ(next.get(), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
    ::close(silent[1]);
}

// Silent clients give their connection back once their time is up: with every slot
// taken by one (and one more waiting, and one that sent half a request), a caller that
// speaks is still answered, and each closing is logged, a flood of them as one line.
TEST_F(PipeServerTest, ClientsThatSendNoWholeRequestInTimeAreClosed) {
    PipeServer::Options options;
    options.requestTimeout = 50ms;
    start({}, true, options);
    std::vector<int> silent;
    for (int i = 0; i < 65; ++i) silent.push_back(connectRaw());
    int half = connectRaw();
    ASSERT_EQ(::send(half, "{\"op\":", 6, MSG_NOSIGNAL), 6);

    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
    EXPECT_EQ(readAll(half), "");  // closed without a reply
    for (int fd : silent) EXPECT_EQ(readAll(fd), "");
    const std::string text = logText();
    const std::string line = "pipe: closed a connection that sent no whole request within 50 ms";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "one line for the flood:\n" << text;
    for (int fd : silent) ::close(fd);
    ::close(half);
}

// While every slot is taken, a connection without a whole request gives its slot up after
// the shorter time, long before its own time is up.
TEST_F(PipeServerTest, WhileFullClientsWithoutARequestAreClosedSooner) {
    PipeServer::Options options;
    options.maxConnections = 2;
    options.requestTimeout = 1h;
    options.requestTimeoutWhenFull = 20ms;
    start({}, true, options);
    int silent[2] = {connectRaw(), connectRaw()};

    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
    // The caller was served because a silent client was closed to make room. Once there is
    // room the other one may be left to its own (long) time, when the server accepted it
    // later than the first.
    int closed = 0;
    for (int fd : silent) {
        pollfd ended{fd, POLLIN, 0};
        if (::poll(&ended, 1, 0) == 1 && readAll(fd).empty()) ++closed;
        ::close(fd);
    }
    EXPECT_GE(closed, 1);
    EXPECT_NE(logText().find("pipe: 2 connections open; the next waits for one to end, and any without a whole "
                             "request within 20 ms is closed"),
              std::string::npos);
}

// A reply too big for the socket's buffer, to a client that never reads it, holds the
// connection only until its time is up.
TEST_F(PipeServerTest, ClientThatDoesNotTakeItsReplyIsClosed) {
    Operations operations;
    operations.publicKey = [](const Caller&, const Request&) {
        return Response{{"ok", true}, {"publicKey", std::string(8 << 20, 'A')}};
    };
    PipeServer::Options options;
    options.replyTimeout = 50ms;
    start(operations, true, options);
    int deaf = connectRaw();
    ASSERT_EQ(::send(deaf, "{\"op\":\"publicKey\"}\n", 19, MSG_NOSIGNAL), 19);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string line = "pipe: closed a connection that did not take its reply within 50 ms";
    while (logText().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(logText().find(line), std::string::npos);
    ::close(deaf);
    server->stop();  // nothing holds it
}

// A connection that gets no thread is closed and logged; the service goes on.
TEST_F(PipeServerTest, ConnectionWithoutAThreadIsClosed) {
    PipeServer::Options options;
    int refused = 1;
    options.startWorker = [&refused](std::function<void()> work) {
        if (refused-- > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(work)).detach();
    };
    start({}, true, options);
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "");
    EXPECT_NE(logText().find("pipe: no thread for a connection, closing it: "), std::string::npos);
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
}

// The command-line tool talks only to a server of the system's account or its own user:
// a socket served by another user gets no request.
TEST_F(PipeServerTest, ClientRefusesAServerOfAnotherUser) {
    EXPECT_TRUE(trustedPipeServer("S-1-22-1-0", "S-1-22-1-1000"));
    EXPECT_TRUE(trustedPipeServer("S-1-22-1-1000", "S-1-22-1-1000"));
    EXPECT_FALSE(trustedPipeServer("S-1-22-1-1001", "S-1-22-1-1000"));
    EXPECT_FALSE(trustedPipeServer("", ""));
    if (::getuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";

    ::chmod(_dir.c_str(), 0777);
    const std::string fake = _dir + "/fake.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t impostor = ::fork();
    if (impostor == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, fake.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        int client = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        n = ::read(client, buffer, sizeof buffer);  // whatever it got, it answers
        n = ::write(client, "{\"ok\":true}\n", 12);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto reply = callPipe("{\"op\":\"hello\"}", fake);
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().message().find("is served by an untrusted process"), std::string::npos)
        << reply.error().message();
}

TEST_F(PipeServerTest, SecondServerOnTheSamePathIsRefused) {
    start();
    auto second = sys::listenPipe(path);
    EXPECT_FALSE(second.ok());
    // The first one still answers.
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
}

TEST_F(PipeServerTest, StaleSocketFileIsReplaced) {
    start();
    // A server that ended without removing its socket (here: its file is copied back).
    server->stop();
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays, nobody listens
    start();
    EXPECT_EQ(exchange("{\"op\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
}

TEST_F(PipeServerTest, CallPipeTrimsTheReplyAndReportsAMissingServer) {
    auto missing = callPipe("{\"op\":\"hello\"}", path);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(sys::isPipeMissing(missing.error()));

    start();
    auto reply = callPipe("  {\"op\":\"hello\"}  ", path);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(*reply, "{\"ok\":true,\"version\":\"1.0.0\"}");
}

// A service that takes the connection but never answers: the call gives up after its limit,
// saying so. A connect request is allowed the manager's longest connect.
TEST_F(PipeServerTest, CallPipeGivesUpOnASilentService) {
    ::mkdir((_dir + "/run").c_str(), 0755);
    auto silent = sys::listenPipe(path);  // listens, never accepts
    ASSERT_TRUE(silent.ok()) << silent.error().message();
    auto reply = callPipe("{\"op\":\"hello\"}", path, {}, 50ms);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "the service did not answer within 50 ms");

    EXPECT_EQ(callLimitFor("{\"op\":\"hello\"}"), kCallLimit);
    EXPECT_EQ(callLimitFor("{\"op\":\"connect\",\"address\":\"10.8.0.2/32\"}"), kConnectCallLimit);
    EXPECT_EQ(callLimitFor("not json"), kCallLimit);
}
