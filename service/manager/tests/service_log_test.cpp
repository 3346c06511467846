/*
 * Checks how openLog treats an existing log file and how the logger keeps the file small
 * afterwards. Each test prepares files in its own folder, opens a Logger there, prints, and then
 * compares sizes and text on disk. The limit is 1048576 bytes by default and can be passed as a
 * third argument.
 */
#include "service/manager/service_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "service/manager/tests/temp_dir.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;

class ServiceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::freshTempDir("halvex-service-log");
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeFile(const fs::path& path, std::size_t bytes, char fill) {
        std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
    }
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir;
};

TEST_F(ServiceLogTest, LargeLogIsMovedAsideAtStart) {
    writeFile(dir / "service.log", 2 * 1048576, 'a');
    writeFile(dir / "service.log.old", 10, 'o');  // an older one is replaced

    Logger log;
    // A Status that holds a value is an error, so an empty one means the log was opened.
    ASSERT_FALSE(openLog(log, dir.string()).has_value());
    log.print("Halvex service 1.0.0 starting");

    // The size tells the two files apart: 2 MiB is the moved log, 10 bytes would be the older one
    // left in place.
    EXPECT_EQ(fs::file_size(dir / "service.log.old"), 2u * 1048576);
    std::string text = readFile(dir / "service.log");
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Halvex service 1\.0\.0 starting\n)")))
        << text;
    auto perms = fs::status(dir / "service.log").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    log.setOutput(stderr);
}

TEST_F(ServiceLogTest, LogAtTheLimitIsAppendedTo) {
    writeFile(dir / "service.log", 1048576, 'a');
    Logger log;
    ASSERT_FALSE(openLog(log, dir.string()).has_value());
    log.print("next");
    EXPECT_FALSE(fs::exists(dir / "service.log.old"));
    std::string text = readFile(dir / "service.log");
    // Every line starts with a 20-character time, "YYYY/MM/DD HH:MM:SS " (10 + 1 + 8 + 1), and
    // "next\n" adds 5.
    EXPECT_EQ(text.size(), 1048576u + 20 + 5);
    EXPECT_EQ(text.substr(1048576 + 20), "next\n");
    log.setOutput(stderr);
}

// A caller that makes the service log in a loop (refused connections, say) cannot grow
// it without bound while the service runs.
TEST_F(ServiceLogTest, LogIsMovedAsideWheneverItGrowsPastTheLimit) {
    Logger log;
    ASSERT_FALSE(openLog(log, dir.string(), 1000).has_value());
    // These lines take 57 to 59 bytes each with the time, about 29 kB in all, so the limit of 1000
    // is passed many times.
    for (int i = 0; i < 500; ++i) log.print("refused a request from /tmp/caller-" + std::to_string(i));
    const std::string last = "refused a request from /tmp/caller-499\n";
    // A file may exceed the limit by one line at most: 1000 + 39 + 20 = 1059 bytes.
    EXPECT_LE(fs::file_size(dir / "service.log"), 1000u + last.size() + 20);
    EXPECT_LE(fs::file_size(dir / "service.log.old"), 1000u + last.size() + 20);
    std::string text = readFile(dir / "service.log");
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    log.setOutput(stderr);
}

TEST_F(ServiceLogTest, UnopenableLogKeepsTheCurrentOutput) {
    Logger log(stdout);
    Status err = openLog(log, (dir / "missing" / "folder").string());
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->message().find("service.log"), std::string::npos);
}

}  // namespace
}  // namespace halvex::svc
