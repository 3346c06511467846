// The manager's systemd unit: ExecStart names the program as one word whatever its path
// holds, and systemd's specifier character stays literal.
#include <gtest/gtest.h>

#include "service/systemd_unit.h"

namespace halvex::svc {
namespace {

// The newline in the search text ties the match to the start of a line, and start + 1 then skips
// it. Without an ExecStart line the result is empty, which fails the comparison in the test.
std::string execStartLine(const std::string& unit) {
    const auto start = unit.find("\nExecStart=");
    if (start == std::string::npos) return {};
    return unit.substr(start + 1, unit.find('\n', start + 1) - start - 1);
}

TEST(SystemdUnitTest, ExecStartQuotesTheProgram) {
    struct Case {
        std::string exe, line;
    };
    // The percent sign is doubled because systemd expands specifiers, while a quote or backslash
    // gets a backslash because the program stands inside double quotes.
    const Case cases[] = {
        {"/usr/lib/halvex/halvex-service", R"(ExecStart="/usr/lib/halvex/halvex-service" service)"},
        {"/opt/my build/halvex-service", R"(ExecStart="/opt/my build/halvex-service" service)"},
        {"/opt/100%/halvex-service", R"(ExecStart="/opt/100%%/halvex-service" service)"},
        {R"(/opt/a"b\c/halvex-service)", R"(ExecStart="/opt/a\"b\\c/halvex-service" service)"},
    };
    for (const auto& c : cases) EXPECT_EQ(execStartLine(systemdUnitText(c.exe)), c.line) << c.exe;
}

TEST(SystemdUnitTest, RunsTheManagerAsANotifyServiceStartedAtBoot) {
    const std::string unit = systemdUnitText("/usr/lib/halvex/halvex-service");
    // The newline at the end of each needle makes the whole value count, so "Type=notify-reload"
    // would not pass for "Type=notify".
    for (const char* line : {"Type=notify\n", "Restart=on-failure\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace halvex::svc
