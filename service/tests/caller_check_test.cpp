/*
 * Checks which callers trusted() accepts, using hand-made Caller values and rules, so no real
 * process or installed program is needed. A rule holds the install folder, the host program's
 * name, the service's own path and a flag that is true for the Windows-style paths and false for
 * the POSIX ones. The host is accepted without elevation, the service program only with it.
 */
#include <gtest/gtest.h>

#include "service/caller_check.h"

using namespace halvex::svc;

// Rows differ only in path and elevation; the other Caller values stay fixed, so a changed result
// points to one of those two.
TEST(Trusted, WindowsInstallFolder) {
    TrustRule rule{"C:\\Program Files\\Halvex", "halvex.exe", "C:\\Program Files\\Halvex\\halvex-service.exe", true};
    struct Case {
        const char* exe;
        bool elevated;
        bool want;
    } cases[] = {
        {"C:\\Program Files\\Halvex\\halvex.exe", false, true},
        {"c:\\program files\\HALVEX\\Halvex.EXE", false, true},        // letter case ignored
        {"C:\\Program Files\\Halvex\\.\\bin\\..\\halvex.exe", false, true},  // cleaned
        {"C:/Program Files/Halvex//halvex.exe", false, true},
        {"C:\\Users\\eve\\Downloads\\halvex.exe", false, false},     // a copy elsewhere
        {"C:\\Program Files\\Halvex\\halvex.exe.bak", false, false},
        {"C:\\Program Files\\Halvex\\halvex-service.exe", false, false},  // itself, not elevated
        {"C:\\Program Files\\Halvex\\HALVEX-SERVICE.exe", true, true},    // itself, elevated
        {"C:\\Windows\\System32\\cmd.exe", true, false},            // elevated is not enough
        {"", true, false},
    };
    // The message names the path and elevation, since the line number is the same for every row.
    for (const auto& c : cases) {
        Caller caller{1, c.exe, "S-1-5-21-1", c.elevated};
        EXPECT_EQ(trusted(caller, rule), c.want) << c.exe << " elevated=" << c.elevated;
    }
}

// The caller is elevated and sits at a plausible path, so the refusal comes from the empty folder
// alone. An empty setting must match nobody rather than everybody.
TEST(Trusted, NobodyWithoutInstallFolderOrOwnPath) {
    Caller host{1, "C:\\Halvex\\halvex.exe", "S-1-5-18", true};
    EXPECT_FALSE(trusted(host, TrustRule{"", "halvex.exe", "C:\\Halvex\\halvex-service.exe", true}));

    // Without its own path the service program trusts only the host.
    TrustRule noOwn{"C:\\Halvex", "halvex.exe", "", true};
    EXPECT_TRUE(trusted(host, noOwn));
    EXPECT_FALSE(trusted(Caller{1, "C:\\Halvex\\halvex-service.exe", "S-1-5-18", true}, noOwn));
}

TEST(Trusted, PosixPaths) {
    // The false flag selects POSIX rules: the same comparison that ignores letter case above must
    // respect it here.
    TrustRule rule{"/opt/halvex/bin", "halvex", "/opt/halvex/bin/halvex-service", false};
    EXPECT_TRUE(trusted(Caller{1, "/opt/halvex/bin/halvex", "S-1-22-1-1000", false}, rule));
    EXPECT_TRUE(trusted(Caller{1, "/opt//halvex/./bin/halvex", "S-1-22-1-1000", false}, rule));
    EXPECT_FALSE(trusted(Caller{1, "/home/eve/halvex", "S-1-22-1-1000", false}, rule));
    // This line and the next use the same path; only elevation turns the refusal into acceptance.
    EXPECT_FALSE(trusted(Caller{1, "/opt/halvex/bin/halvex-service", "S-1-22-1-1000", false}, rule));
    EXPECT_TRUE(trusted(Caller{1, "/opt/halvex/bin/halvex-service", "S-1-22-1-0", true}, rule));
    // Letter case matters in POSIX names: these are other files.
    EXPECT_FALSE(trusted(Caller{1, "/opt/halvex/bin/Halvex", "S-1-22-1-1000", false}, rule));
    // Elevated on purpose, so that the folder's capital H is the only reason left to refuse.
    EXPECT_FALSE(trusted(Caller{1, "/opt/Halvex/bin/halvex-service", "S-1-22-1-0", true}, rule));
    // A backslash is an ordinary character in a POSIX name.
    EXPECT_FALSE(trusted(Caller{1, "/opt/halvex/bin\\halvex", "S-1-22-1-0", true}, rule));
}
