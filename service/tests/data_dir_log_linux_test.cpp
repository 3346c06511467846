/*
 * Tests the data folder on a real temporary directory, and the log classes by writing to a
 * temporary stream and reading it back. Clocks are passed in as functions, so expected lines are
 * exact and no test waits. The logger's clock supplies the printed time, while the throttle
 * measures its intervals on a separate steady clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "service/log.h"
#include "service/scm.h"

using namespace halvex::svc;
namespace fs = std::filesystem;

// ensureDataDir returns a Status that is true on error, so ASSERT_FALSE here means success. The
// process id in the folder name keeps parallel runs apart.
TEST(EnsureDataDir, CreatesAPrivateFolderAndTightensAnExistingOne) {
    fs::path base = fs::temp_directory_path() / ("halvex-data-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path dir = base / "nested" / "data";
    ::setenv("HALVEX_DATA_DIR", dir.c_str(), 1);

    ASSERT_FALSE(ensureDataDir());
    // Masking with perms::all leaves out the set-id and sticky bits; owner_all is mode 0700.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "keys").permissions() & fs::perms::all, fs::perms::owner_all);

    // Loosens the folder to 0755 so the second call has something to tighten.
    fs::permissions(dir, fs::perms(0755));
    ASSERT_FALSE(ensureDataDir());  // an existing folder is fine, and made private again
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    ::unsetenv("HALVEX_DATA_DIR");
    fs::remove_all(base);
}

TEST(Logger, LinesStartWithLocalDateAndTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto when = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(logPrefix(when), "2023/11/14 22:13:20 ");

    std::FILE* out = std::tmpfile();
    Logger log(out);
    log.setClock([when] { return when; });
    log.print("Halvex service 1.0.0 starting");
    // A stream opened for update needs a reposition between writing and reading; rewind also
    // flushes what was buffered.
    std::rewind(out);
    char line[128] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ(line, "2023/11/14 22:13:20 Halvex service 1.0.0 starting\n");
    std::fclose(out);
}

// A caller's file name with a line feed (or any control character) stays on its line.
TEST(Logger, ControlCharactersCannotForgeLines) {
    std::FILE* out = std::tmpfile();
    Logger log(out);
    log.setClock([] { return std::chrono::system_clock::from_time_t(0); });
    // The text after the line feed imitates a genuine log entry. In the expected output every
    // control character appears as a visible escape, and the only real line feed is the final one.
    log.print("refused a request from /tmp/x\n1970/01/01 00:00:00 Halvex service stopped\r\t\x1b[2J\x7f");
    std::rewind(out);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(text, logPrefix(std::chrono::system_clock::from_time_t(0)) +
                        "refused a request from /tmp/x\\n1970/01/01 00:00:00 Halvex service stopped\\r\\t\\x1b[2J\\x7f\n");
}

// A flood of the same event leaves one line per interval, and the next tells how many
// were held back.
TEST(LogThrottle, OneLinePerIntervalThenTheCountOfTheRest) {
    std::FILE* out = std::tmpfile();
    Logger log(out);
    log.setClock([] { return std::chrono::system_clock::from_time_t(0); });
    std::chrono::steady_clock::time_point now{};
    // The clock captures `now` by reference, so adding to the variable moves the throttle's time.
    LogThrottle throttle(std::chrono::seconds(30), [&now] { return now; });

    throttle.print(log, "closed a silent client");
    // 500 steps of 10 ms make 5 s, well inside the 30 s interval, so each of these lines is held
    // back and counted.
    for (int i = 0; i < 500; ++i) {
        now += std::chrono::milliseconds(10);
        throttle.print(log, "closed a silent client");
    }
    // Now 35 s after the first line: this one is printed and reports the 500.
    now += std::chrono::seconds(30);
    throttle.print(log, "closed a silent client");
    // Nothing was held back since the last line, so the count is gone and the plain text returns.
    now += std::chrono::seconds(30);
    throttle.print(log, "closed a silent client");

    std::rewind(out);
    std::string text(8192, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    const std::string prefix = logPrefix(std::chrono::system_clock::from_time_t(0));
    EXPECT_EQ(text, prefix + "closed a silent client\n" + prefix +
                        "closed a silent client (and 500 more like it since the last such line)\n" + prefix +
                        "closed a silent client\n");
}
