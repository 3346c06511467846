/*
 * Tests the ring-file log by writing through one handle, letting it close, and reading the file
 * back as plain texts. Each file-based case gets its own folder from the fixture, so the log is
 * absent at first unless the case puts something there. The format test needs no file: it turns
 * one entry in memory into text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/service/tests/tunnel_fixture.h"

namespace halvex::tunnel::testing {
namespace {

class RingLogFile : public ::testing::Test {
protected:
    ~RingLogFile() override { std::filesystem::remove_all(dir); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        auto entries = RingLog::read(path);
        EXPECT_TRUE(entries);
        if (entries)
            for (const auto& e : *entries) out.push_back(e.text);
        return out;
    }
    std::filesystem::path dir = freshFolder();
    // Declared after dir, since members are initialised in that order and this one is built from
    // dir.
    std::filesystem::path path = dir / "log.bin";
};

TEST_F(RingLogFile, KeepsTheLatestLinesInABoundedFile) {
    {
        auto log = RingLog::open(path, 4);
        ASSERT_TRUE(log);
        for (int i = 1; i <= 6; ++i) (*log)->write("line " + std::to_string(i));
    }
    // Six lines into four slots leave the last four, returned oldest first.
    EXPECT_EQ(texts(), (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6"}));
    // The size is 16 bytes plus four slots, though six lines were written.
    EXPECT_EQ(std::filesystem::file_size(path), 16u + 4 * RingLog::kSlotSize);

    // A writer that opens the file again continues after the newest line.
    {
        auto log = RingLog::open(path, 4);
        (*log)->write("line 7");
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"line 4", "line 5", "line 6", "line 7"}));
}

TEST_F(RingLogFile, LinesAreFlattenedAndCutOnACharacterBoundary) {
    // é is two bytes in UTF-8, so a cut by bytes alone would keep its first half; the expected
    // text stops before it.
    std::string longLine(RingLog::kSlotSize - 21, 'a');
    longLine += "\xC3\xA9 and more";  // the é would straddle the record's end
    {
        auto log = RingLog::open(path);
        (*log)->write("two\nlines\r");
        (*log)->write(longLine);
    }
    auto lines = texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "two lines ");
    EXPECT_EQ(lines[1], std::string(RingLog::kSlotSize - 21, 'a'));
}

TEST_F(RingLogFile, ForeignFilesAreStartedAfreshAndRefusedByTheReader) {
    std::ofstream(path) << "not a log at all";
    EXPECT_EQ(RingLog::read(path).error().message(), path.string() + ": not a tunnel log file");
    {
        auto log = RingLog::open(path);
        ASSERT_TRUE(log);
        (*log)->write("fresh");
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"fresh"}));
}

TEST(RingLogFormat, UtcTimeWithMicroseconds) {
    RingLog::Entry e;
    // 1136214245 whole seconds and 123456 microseconds; the fraction must keep all six digits.
    e.time = std::chrono::system_clock::time_point(std::chrono::microseconds(1136214245123456LL));
    e.text = "[Halvex] Startup complete";
    EXPECT_EQ(RingLog::format(e), "2006-01-02 15:04:05.123456: [Halvex] Startup complete");
}

}  // namespace
}  // namespace halvex::tunnel::testing
