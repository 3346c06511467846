// A process's program path from its /proc link, also after its file was replaced (as a
// package upgrade does under a running app): checked against the kernel's own link text.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/proc_exe_linux.h"

namespace fs = std::filesystem;

namespace halvex::sys {
namespace {

TEST(ProcExeLinuxTest, DeletedMarkIsDroppedAndNothingElse) {
    struct Case {
        std::string link, path;
    };
    const Case cases[] = {
        {"/usr/lib/halvex/halvex", "/usr/lib/halvex/halvex"},
        {"/usr/lib/halvex/halvex (deleted)", "/usr/lib/halvex/halvex"},
        {"/opt/a (deleted)/halvex", "/opt/a (deleted)/halvex"},
        {" (deleted)", " (deleted)"},
    };
    for (const auto& c : cases) EXPECT_EQ(programPathFromExeLink(c.link), c.path) << c.link;
}

TEST(ProcExeLinuxTest, ProgramReplacedWhileItRunsKeepsItsPath) {
    const fs::path dir = fs::temp_directory_path() / ("hv-exe-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path program = dir / "halvex";
    fs::copy_file("/bin/sleep", program);
    pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), "halvex", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const fs::path link = "/proc/" + std::to_string(child) + "/exe";
    while (fs::read_symlink(link) != program) ::usleep(1000);  // until the exec is done

    fs::remove(program);
    fs::copy_file("/bin/sleep", program);  // the upgrade's new file
    const std::string text = fs::read_symlink(link).string();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    fs::remove_all(dir);

    EXPECT_NE(text, program.string());  // the kernel marks it...
    EXPECT_EQ(programPathFromExeLink(text), program.string());
}

}  // namespace
}  // namespace halvex::sys
