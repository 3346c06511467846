#include <gtest/gtest.h>

#include "sys/command_line.h"

using namespace halvex::sys;

TEST(CommandLine, QuotesOnlyWhenNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Halvex\\halvex-service.exe", "C:\\Halvex\\halvex-service.exe"},
        {"C:\\Program Files\\Halvex\\halvex-service.exe", "\"C:\\Program Files\\Halvex\\halvex-service.exe\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"dir with\\", "\"dir with\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    };
    for (auto [in, want] : cases) EXPECT_EQ(quoteArgument(in), want) << in;
}

TEST(CommandLine, SplitGivesBackWhatWasJoined) {
    const std::vector<std::vector<std::string>> cases = {
        {"C:\\Program Files\\Halvex\\halvex-service.exe", "tunnel", "C:\\ProgramData\\Halvex\\Halvex.conf"},
        {"/usr/bin/halvex-service", "service"},
        {"prog", "", "a b", "tab\there", "quote\"inside", "trailing\\", "two\\\\", "back\\\"slash"},
    };
    for (const auto& arguments : cases) EXPECT_EQ(splitCommandLine(joinCommandLine(arguments)), arguments);
}

TEST(CommandLine, SplitsTheWindowsWay) {
    // The program name keeps its backslashes; later arguments follow the backslash rules.
    EXPECT_EQ(splitCommandLine("\"C:\\a b\\x.exe\" tunnel \"C:\\c d\\Halvex.conf\""),
              (std::vector<std::string>{"C:\\a b\\x.exe", "tunnel", "C:\\c d\\Halvex.conf"}));
    EXPECT_EQ(splitCommandLine("x a\\\\\\\"b c\\d  \"e\"\"f\""),
              (std::vector<std::string>{"x", "a\\\"b", "c\\d", "e\"f"}));
    EXPECT_TRUE(splitCommandLine("").empty());
}
