/*
 * Checks the device key service with the system's cryptography and a temporary folder. One test
 * sends publicKey through the dispatcher and compares the reply with the stored key file; the
 * other makes the store fail and compares the reply with the log. Each test gets its own folder
 * and log file, which are gone after TearDown.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "service/config/device_key_service.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

// The stream is both written and read: flushing pushes out pending lines, and rewinding goes back
// to the first one.
std::string readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
}

class DeviceKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("halvex-dks-" + std::to_string(std::random_device{}()));
        logFile = std::tmpfile();
        log.setOutput(logFile);
    }
    void TearDown() override {
        std::fclose(logFile);
        fs::remove_all(dir);
    }
    std::unique_ptr<DeviceKeyService> service(std::function<Status()> ensure) {
        return std::make_unique<DeviceKeyService>(log, dir, std::move(ensure), keys::systemCrypto());
    }

    fs::path dir;
    std::FILE* logFile = nullptr;
    Logger log;
};

TEST_F(DeviceKeyServiceTest, PublicKeyThroughTheDispatcher) {
    // Takes the place of ensureDataDir() and makes the keys folder the store writes into.
    auto keys = service([this]() -> Status {
        fs::create_directories(dir / "keys");
        return {};
    });
    Operations ops;
    ops.publicKey = keys->publicKeyOperation();
    Caller caller{42, "/usr/bin/halvex", "S-1-22-1-1000", false};
    Request request;
    request.op = "publicKey";

    Response first = handle(ops, caller, request);
    ASSERT_EQ(first["ok"], true) << first.dump();
    ASSERT_TRUE(first["publicKey"].is_string());
    EXPECT_EQ(first["publicKey"].get<std::string>().size(), 44u);
    EXPECT_EQ(first.size(), 2u);  // ok and publicKey, nothing else
    // An equal second reply shows that the key was kept, not made anew.
    EXPECT_EQ(handle(ops, caller, request), first);

    std::ifstream in(dir / "keys" / "S-1-22-1-1000.key");
    std::string privateKey((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(privateKey.size(), 44u);
    EXPECT_NE(privateKey, first["publicKey"].get<std::string>());
    EXPECT_EQ(first.dump().find(privateKey), std::string::npos);
    EXPECT_EQ(readAll(logFile).find(privateKey), std::string::npos);
}

TEST_F(DeviceKeyServiceTest, FailuresAreLoggedAndAnsweredPlainly) {
    // The folder function fails with a path in its text; the reply must carry only the plain
    // message, and the path goes to the log.
    auto keys = service([] { return Status{Error("create /var/lib/halvex: Permission denied")}; });
    Response reply = keys->publicKey(Caller{1, "x", "S-1-22-1-0", true});
    EXPECT_EQ(reply, errorResponse(code::kDeviceKey, "could not create the device key"));

    // The folder function would fail here too, so "bad user" in the log shows that the sid is
    // refused first.
    reply = keys->publicKey(Caller{1, "x", "nobody", true});
    EXPECT_EQ(reply, errorResponse(code::kDeviceKey, "could not create the device key"));

    std::string text = readAll(logFile);
    EXPECT_NE(text.find("device key: create /var/lib/halvex: Permission denied\n"), std::string::npos) << text;
    EXPECT_NE(text.find("device key: bad user\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace halvex::svc
