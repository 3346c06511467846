#include <gtest/gtest.h>

#include <cstdlib>

#include "sys/paths.h"

using namespace halvex::sys;

TEST(CleanPath, PosixRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"/", "/"},
        {"//usr///lib/", "/usr/lib"},
        {"/usr/./lib/../bin", "/usr/bin"},
        {"/../..", "/"},
        {"a/../../b", "../b"},
        {"./a/./b/.", "a/b"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(cleanPosixPath(in), want) << in;
}

TEST(CleanPath, WindowsRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Halvex\\halvex.exe", "C:\\Program Files\\Halvex\\halvex.exe"},
        {"C:/Program Files//Halvex/./halvex.exe", "C:\\Program Files\\Halvex\\halvex.exe"},
        {"C:\\Halvex\\bin\\..\\halvex.exe", "C:\\Halvex\\halvex.exe"},
        {"C:\\..\\x", "C:\\x"},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {"C:", "C:"},
        {"a\\..", "."},
    };
    for (auto [in, want] : cases) EXPECT_EQ(cleanWindowsPath(in), want) << in;
}

TEST(Paths, EnvironmentOverridesAreReadOnEveryCall) {
    ::setenv("HALVEX_DATA_DIR", "/tmp/halvex-a", 1);
    ::setenv("HALVEX_PIPE", "/tmp/halvex-a.sock", 1);
    EXPECT_EQ(dataDir(), "/tmp/halvex-a");
    EXPECT_EQ(confPath(), "/tmp/halvex-a/Halvex.conf");
    EXPECT_EQ(pipePath(), "/tmp/halvex-a.sock");
    ::setenv("HALVEX_DATA_DIR", "/tmp/halvex-b/", 1);
    EXPECT_EQ(confPath(), "/tmp/halvex-b/Halvex.conf");
    ::unsetenv("HALVEX_DATA_DIR");
    ::unsetenv("HALVEX_PIPE");
    EXPECT_EQ(dataDir(), "/var/lib/halvex");
    EXPECT_EQ(pipePath(), "/run/halvex/service.sock");
}

TEST(Paths, InstallDirHoldsThisProgram) {
    std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(joinPath(installDir(), exe.substr(exe.rfind('/') + 1)), exe);
}
