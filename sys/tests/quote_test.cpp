#include <gtest/gtest.h>

#include "sys/quote.h"

using namespace halvex::sys;

TEST(Quote, DoubleQuotedWithEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"x", "\"x\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nfeed\ttab", "\"line\\nfeed\\ttab\""},
        {std::string("nul\0", 4), "\"nul\\x00\""},
        {"\x7f", "\"\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},   // printable UTF-8 stays
        {"bad\xff", "\"bad\\xff\""},          // a byte that is not UTF-8
        {"\xc2\x85", "\"\\u0085\""},          // a C1 control character
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quoted(in), want) << in;
}

TEST(Quote, BackQuotedWhenPossible) {
    EXPECT_EQ(backquoted("C:\\path with\tTab"), "`C:\\path with\tTab`");
    EXPECT_EQ(backquoted("has`tick"), "\"has`tick\"");
    EXPECT_EQ(backquoted("line\n"), "\"line\\n\"");
}
