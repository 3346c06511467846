// The publicKey operation through the real program: a manager started with its own data
// folder and socket, asked by `halvex-service call` as root.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service/keys/base64.h"
#include "service/keys/crypto.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs each test against its own manager process: SetUp makes a folder and forks the manager, and
// call() sends requests to it by running the program a second time. Where SetUp skips, dir stays
// empty and manager stays -1, which TearDown checks.
class PublicKeyCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service program trusts itself only when elevated";
        const char* binDir = std::getenv("HALVEX_BIN_DIR");
        ASSERT_NE(binDir, nullptr);
        program = fs::path(binDir) / "halvex-service";
        ASSERT_TRUE(fs::exists(program));
        dir = fs::temp_directory_path() / ("halvex-pk-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        // A shell prefix with the same two settings the forked manager gets in startManager; if
        // they differed, call() would look for another socket.
        env = "HALVEX_DATA_DIR='" + (dir / "data").string() + "' HALVEX_PIPE='" + (dir / "service.sock").string() + "' ";
        startManager();
    }
    void TearDown() override {
        // The guard matters: kill with -1 signals every process the caller may signal, and these
        // tests run as root.
        if (manager > 0) {
            ::kill(manager, SIGTERM);
            // Waiting lets the manager exit before its folder is deleted.
            int status = 0;
            ::waitpid(manager, &status, 0);
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    void startManager() {
        manager = ::fork();
        ASSERT_GE(manager, 0);
        // Only the child runs this block. If execl fails, _exit ends it at once, so the child does
        // not go on as a second copy of the test.
        if (manager == 0) {
            ::setenv("HALVEX_DATA_DIR", (dir / "data").c_str(), 1);
            ::setenv("HALVEX_PIPE", (dir / "service.sock").c_str(), 1);
            int out = ::open((dir / "manager.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(program.c_str(), program.c_str(), "service", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers hello (at most 10 s).
        for (int i = 0; i < 200; ++i) {
            // Until the manager listens, call() gets no JSON and returns a value that is not an
            // object. The 200 pauses of 50 ms add up to the 10 s.
            auto reply = call(R"({"op":"hello"})");
            if (reply.is_object() && reply.value("ok", false)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the manager did not answer: " << readFile(dir / "manager.out");
    }

    // The request sits between single quotes in a shell command, so it must not contain one.
    nlohmann::json call(const std::string& json) {
        std::string cmd = env + "'" + program.string() + "' call '" + json + "' 2>/dev/null";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return nullptr;
        std::string out;
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
        // With exceptions off, unreadable text gives a discarded value instead of throwing.
        return nlohmann::json::parse(out, nullptr, false);
    }

    fs::path program, dir;
    std::string env;
    pid_t manager = -1;
};

TEST_F(PublicKeyCall, AnswersTheUsersPublicKeyAndKeepsThePrivateHalfInTheDataFolder) {
    auto reply = call(R"({"op":"publicKey"})");
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    std::string publicKey = reply["publicKey"];
    EXPECT_EQ(publicKey.size(), 44u);
    EXPECT_EQ(call(R"({"op":"publicKey"})"), reply);
    // forget switches the VPN off but keeps the device key.
    auto forgot = call(R"({"op":"forget"})");
    EXPECT_EQ(forgot["ok"], true) << forgot.dump();
    EXPECT_EQ(call(R"({"op":"publicKey"})"), reply);

    fs::path keyFile = dir / "data" / "keys" / "S-1-22-1-0.key";
    std::string privateKey = readFile(keyFile);
    ASSERT_EQ(privateKey.size(), 44u);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // 32 bytes make 11 groups of 4 base64 characters, hence the 44 above.
    auto bytes = keys::base64Decode(privateKey);
    ASSERT_TRUE(bytes && bytes->size() == 32);
    keys::Key priv;
    std::copy(bytes->begin(), bytes->end(), priv.begin());
    // Deriving the public half again from the stored file shows that the two belong together.
    auto expected = keys::systemCrypto()->publicKey(priv);
    ASSERT_TRUE(expected);
    EXPECT_EQ(keys::base64Encode(*expected), publicKey);

    // A refused connect writes its line to the log; no line holds the private key.
    auto refused = call(R"({"op":"connect","address":"10.7.0.2/32","mtu":9001})");
    EXPECT_EQ(refused["error"], "bad MTU");
    ::kill(manager, SIGTERM);
    // The log is read only after the manager has exited, so its last lines are there.
    int status = 0;
    ::waitpid(manager, &status, 0);
    // Keeps TearDown from signalling a process id that has already been reaped and may be reused.
    manager = -1;
    std::string log = readFile(dir / "data" / "service.log") + readFile(dir / "manager.out");
    EXPECT_NE(log.find("connect: bad MTU"), std::string::npos) << log;
    EXPECT_EQ(log.find(privateKey), std::string::npos);
}

}  // namespace
}  // namespace halvex::svc
