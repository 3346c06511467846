// The real halvex-service program: its command-line texts, and a manager service in the
// foreground answering `call` from root and from an ordinary user.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sys/testing/planted_secrets.h"
#include "service/wgtunnel/service/ring_log.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The build's bin/ folder comes from the environment, else it sits beside tests/.
std::string serviceProgram() {
    const char* dir = std::getenv("HALVEX_BIN_DIR");
    if (dir && *dir) return std::string(dir) + "/halvex-service";
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "halvex-service").string();
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program with `arguments` and the current environment plus `env`; as `uid`
// when it is not -1.
Outcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {}, int uid = -1) {
    std::string outPath = fs::temp_directory_path() / ("halvex-out-" + std::to_string(::getpid()));
    std::string errPath = outPath + ".err";
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(outPath.c_str(), "w", stdout);
        std::freopen(errPath.c_str(), "w", stderr);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (uid >= 0 && (::setgid(65534) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) ::_exit(99);
        std::vector<char*> argv;
        std::string program = serviceProgram();
        argv.push_back(program.data());
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(98);
    }
    Outcome outcome;
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return outcome;
}

}  // namespace

TEST(Commands, UsageAndErrorTexts) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{}, "usage: install | uninstall | stop | service | tunnel FILE | call JSON | lockdown on HOST [PORT]|off|status\n"},
        {{"call"}, "usage: call JSON\n"},
        {{"call", "{}", "{}"}, "usage: call JSON\n"},
        {{"tunnel"}, "usage: tunnel FILE\n"},
        {{"tunnel", "a.conf", "b.conf"}, "usage: tunnel FILE\n"},
        {{"tunnel", "/tmp/Halvex.txt"}, "tunnel: Path must end in either .conf.dpapi or .conf\n"},
        {{"tunnel", "/tmp/bad name.conf"}, "tunnel: Tunnel name is not valid\n"},
        {{"log", "a", "b"}, "usage: log [FILE]\n"},
        {{"diagnostics", "now"}, "usage: diagnostics\n"},
        {{"log", "/nonexistent/log.bin"}, "log: unable to open /nonexistent/log.bin: No such file or directory\n"},
        {{"test-connect", "e30="}, "usage: test-connect BASE64JSON SECONDS\n"},
        {{"test-connect", "not base64", "1"}, "bad base64\n"},
        {{"x"}, "unknown command \"x\"\n"},
        {{"Install"}, "unknown command \"Install\"\n"},
        {{"say \"hi\"\n"}, "unknown command \"say \\\"hi\\\"\\n\"\n"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.arguments);
        EXPECT_EQ(o.status, 1) << c.err;
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }
}

TEST(Commands, LogPrintsTheTunnelLogOldestFirst) {
    fs::path path = fs::temp_directory_path() / ("halvex-log-" + std::to_string(::getpid()) + ".bin");
    {
        auto log = halvex::tunnel::RingLog::open(path, 2);
        ASSERT_TRUE(log);
        auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1136214245));
        (*log)->write("[Halvex] first", at);
        (*log)->write("[Halvex] second", at);
        (*log)->write("[Halvex] third", at + std::chrono::seconds(1));
    }
    Outcome o = run({"log", path.string()});
    fs::remove(path);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "2006-01-02 15:04:05.000000: [Halvex] second\n2006-01-02 15:04:06.000000: [Halvex] third\n");
}

TEST(Commands, CallWithoutAServiceFails) {
    Outcome o = run({"call", "{\"op\":\"hello\"}"}, {"HALVEX_PIPE=/nonexistent/halvex.sock"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("call: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("/nonexistent/halvex.sock"), std::string::npos);
}

class RunningService : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halvex-svc-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        ::chmod(dir.c_str(), 0755);  // an ordinary user must reach the socket
        pipeEnv = "HALVEX_PIPE=" + dir + "/run/service.sock";
        dataEnv = "HALVEX_DATA_DIR=" + dir + "/data";
        logPath = dir + "/service.err";

        service = ::fork();
        if (service == 0) {
            std::freopen(logPath.c_str(), "w", stderr);
            ::putenv(pipeEnv.data());
            ::putenv(dataEnv.data());
            std::string program = serviceProgram();
            ::execl(program.c_str(), program.c_str(), "service", nullptr);
            ::_exit(98);
        }
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(dir + "/run/service.sock") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(dir + "/run/service.sock")) << slurp(logPath);
    }

    void TearDown() override {
        if (service > 0) {
            ::kill(service, SIGTERM);
            ::waitpid(service, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    Outcome call(const std::string& json, int uid = -1) { return run({"call", json}, {pipeEnv, dataEnv}, uid); }

    // What the manager logged, on standard error or in its log file.
    std::string logText() { return slurp(logPath) + slurp(dir + "/data/service.log"); }

    std::string dir, pipeEnv, dataEnv, logPath;
    pid_t service = -1;
};

TEST_F(RunningService, AnswersRequestsAndStopsCleanly) {
    struct Case {
        const char* json;
        const char* reply;
    } cases[] = {
        {R"({"op":"hello"})", "{\"ok\":true,\"version\":\"1.0.0\"}\n"},
        {R"({"op":"HELLO"})", "{\"code\":\"bad_request\",\"error\":\"unknown request\",\"ok\":false}\n"},
        {R"({"op":"connect","mtu":"x"})", "{\"code\":\"bad_request\",\"error\":\"bad request\",\"ok\":false}\n"},
    };
    if (::getuid() != 0) GTEST_SKIP() << "the service program trusts itself only when run by root";
    for (const auto& c : cases) {
        Outcome o = call(c.json);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.reply);
    }
    // More than 64 KiB before the line feed: only the first 64 KiB are decoded.
    Outcome tooLong = call("{\"op\":\"hello\",\"pad\":\"" + std::string(70000, 'a') + "\"}");
    EXPECT_EQ(tooLong.out, "{\"code\":\"bad_request\",\"error\":\"bad request\",\"ok\":false}\n") << tooLong.err;

    // The data folder is private to root.
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(dir + "/data/keys"));

    Outcome stopped = run({"stop"}, {pipeEnv, dataEnv});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "stopped\n");
    int status = 0;
    ASSERT_EQ(::waitpid(service, &status, 0), service);
    service = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(dir + "/run/service.sock"));

    std::string log = logText();
    std::regex starting(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Halvex service 1\.0\.0 starting\n)");
    std::regex stoppedLine(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Halvex service stopped\n$)");
    EXPECT_TRUE(std::regex_search(log, starting)) << log;
    EXPECT_TRUE(std::regex_search(log, stoppedLine)) << log;

    // Nothing left to stop: still success.
    EXPECT_EQ(run({"stop"}, {pipeEnv, dataEnv}).out, "stopped\n");
}

// The problem report, through the pipe (as the app asks for it) and from the command line
// (as an administrator prints it): the same text, and none of the secrets planted in
// service.log, the tunnel log and the tunnel's configuration.
TEST_F(RunningService, DiagnosticsCarryNoPlantedSecret) {
    if (::getuid() != 0) GTEST_SKIP() << "the service program trusts itself only when run by root";
    const std::string data = dir + "/data";
    // Answered only once the data folder is ready (the socket exists a little earlier).
    ASSERT_EQ(call(R"({"op":"hello"})").status, 0);
    {
        std::ofstream serviceLog(data + "/service.log", std::ios::app);
        std::ofstream conf(data + "/Halvex.conf");
        conf << "[Interface]\nAddress = 10.8.0.2/32\n";
        auto ring = halvex::tunnel::RingLog::open(data + "/log.bin", 64);
        ASSERT_TRUE(ring) << ring.error().message();
        for (const auto& p : halvex::planted::kPlantedSecrets) {
            serviceLog << "2024/01/02 12:30:45 " << p.line << "\n";
            conf << "# " << p.line << "\n";
            (*ring)->write("[Halvex] " + std::string(p.line));
        }
    }
    Outcome asked = call(R"({"op":"diagnostics"})");
    ASSERT_EQ(asked.status, 0) << asked.err;
    const auto reply = nlohmann::json::parse(asked.out);
    ASSERT_TRUE(reply.value("ok", false)) << asked.out;
    const std::string fromPipe = reply.value("report", std::string());

    Outcome printed = run({"diagnostics"}, {pipeEnv, dataEnv});
    ASSERT_EQ(printed.status, 0) << printed.err;

    for (const std::string& report : {fromPipe, printed.out}) {
        for (const auto& p : halvex::planted::kPlantedSecrets)
            EXPECT_EQ(report.find(p.secret), std::string::npos) << p.what << " survived in:\n" << report;
        for (const char* readable : {"Halvex service 1.0.0\n", "Tunnel: not running\n", "Halvex service 1.0.0 starting",
                                     "# Endpoint = [address]:51820", "[Halvex] PrivateKey = [key]",
                                     "Authorization: Bearer [token]"})
            EXPECT_NE(report.find(readable), std::string::npos) << readable << " missing in:\n" << report;
    }
}

// A second manager started while one runs ends at once and leaves the running one's
// configuration file and log alone.
TEST_F(RunningService, SecondInstanceTouchesNothing) {
    if (::getuid() != 0) GTEST_SKIP() << "the service program trusts itself only when run by root";
    ASSERT_EQ(call(R"({"op":"hello"})").out, "{\"ok\":true,\"version\":\"1.0.0\"}\n");  // serving
    const std::string conf = dir + "/data/Halvex.conf";
    std::ofstream(conf) << "[Interface]\n";
    const std::string logBefore = logText();

    Outcome second = run({"service"}, {pipeEnv, dataEnv});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "service: another process already serves " + dir + "/run/service.sock\n");
    EXPECT_TRUE(fs::exists(conf));
    EXPECT_EQ(logText(), logBefore);
    EXPECT_TRUE(fs::exists(dir + "/run/service.sock"));
}

// The socket admits root and the members of the service's group only: an account
// outside it cannot even connect (the group's members are tested in the pipe tests).
TEST_F(RunningService, OrdinaryUserCannotReachTheService) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the client as nobody";
    Outcome o = call(R"({"op":"hello"})", 65534);
    ASSERT_NE(o.status, 99) << "could not switch to nobody";
    ASSERT_NE(o.status, 98) << "nobody cannot run " << serviceProgram();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("call: ", 0), 0u) << o.err;
}

TEST_F(RunningService, TestConnectRunsItsRounds) {
    if (::getuid() != 0) GTEST_SKIP() << "the service program trusts itself only when run by root";
    // {"op":"connect","mtu":"x"} and SECONDS that are not a number: no statistics rounds.
    Outcome o = run({"test-connect", "eyJvcCI6ImNvbm5lY3QiLCJtdHUiOiJ4In0=", "abc"}, {pipeEnv, dataEnv});
    EXPECT_EQ(o.status, 0) << o.err;
    std::regex expected("connect: \\{\"code\":\"bad_request\",\"error\":\"bad request\",\"ok\":false\\} <nil>\n"
                        "disconnect: \\{.*\"ok\":(true|false)\\} <nil>\n");
    EXPECT_TRUE(std::regex_match(o.out, expected)) << o.out;
}

// Without systemd there is no service to install: the command says so and fails, and
// uninstall still stops a manager running in the foreground and removes its data.
TEST_F(RunningService, InstallAndUninstallWithoutSystemd) {
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: this would change the system";
    if (::getuid() != 0) GTEST_SKIP() << "stopping the manager needs root";

    // install stops before it makes anything; should it ever make the socket's group, it
    // is one of the test's own, removed again, so the machine keeps no group of ours.
    const std::string group = "hvg" + std::to_string(::getpid()) + "-unit";
    const std::string groupEnv = "HALVEX_GROUP=" + group;
    Outcome installed = run({"install"}, {pipeEnv, dataEnv, groupEnv});
    [[maybe_unused]] int removedGroup = std::system(("groupdel " + group + " 2>/dev/null").c_str());
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.out, "");
    EXPECT_EQ(installed.err.rfind("install: systemd is not running", 0), 0u) << installed.err;

    Outcome removed = run({"uninstall"}, {pipeEnv, dataEnv});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "uninstalled\n");
    int status = 0;
    ASSERT_EQ(::waitpid(service, &status, 0), service);
    service = -1;
    EXPECT_FALSE(fs::exists(dir + "/data"));

    // Nothing left: uninstall again still succeeds.
    EXPECT_EQ(run({"uninstall"}, {pipeEnv, dataEnv}).out, "uninstalled\n");
}
