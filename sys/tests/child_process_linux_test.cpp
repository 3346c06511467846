// The one runner of helper programs, with real programs (/bin/sh): where each stream goes,
// standard input from text or a descriptor, what a child may see of ours, the limit
// stopping a program or leaving it running, detached starts and the PATH look-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sys/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace halvex::sys {
namespace {

ChildOptions shell(const std::string& script, ChildStreams streams = ChildStreams::merged) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.streams = streams;
    return options;
}

// A folder of the test's own, removed with it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "halvex-child-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

bool processRuns(int pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcessTest, EachStreamGoesWhereTheOptionsSay) {
    struct Case {
        ChildStreams streams;
        std::string output, errors;
    };
    const Case cases[] = {
        {ChildStreams::merged, "out\nerr\n", ""},
        {ChildStreams::separate, "out\n", "err\n"},
        {ChildStreams::outputOnly, "out\n", ""},
        {ChildStreams::inherited, "", ""},
    };
    for (const Case& c : cases) {
        auto child = ChildProcess::start(shell("echo out; echo err >&2; exec 1>&- 2>&-; sleep 0.05", c.streams));
        ASSERT_TRUE(child) << child.error().message();
        EXPECT_EQ((*child)->readOutput(5s, 1024), c.output) << int(c.streams);
        EXPECT_EQ((*child)->readErrors(5s), c.errors) << int(c.streams);
        auto status = (*child)->waitFor(5s);
        ASSERT_TRUE(status);
        EXPECT_EQ(exitCodeOf(*status), 0);
    }
}

TEST(ChildProcessTest, InputFromTextOrFromADescriptorThatStaysOurs) {
    ChildOptions text = shell("cat");
    text.input = "typed\n";
    EXPECT_EQ(runProgram(text, 5s).value(), "typed\n");

    TempDir dir;
    const fs::path file = dir.path / "input";
    std::ofstream(file) << "from a file\n";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ChildOptions held = shell("cat");
    held.inputFd = fd;
    held.input = "not used";
    EXPECT_EQ(runProgram(held, 5s).value(), "from a file\n");
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open here
    ::close(fd);
}

// A descriptor this process left inheritable (a socket, a firewall's netlink handle) is
// closed in the child: it sees its standard streams and nothing else.
TEST(ChildProcessTest, TheChildSeesOnlyItsStandardStreams) {
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto listed = runProgram(shell("ls /proc/self/fd"), 5s);
    ::close(leaked);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(*listed, "0\n1\n2\n3\n");  // 3: ls's own listing of the folder
}

TEST(ChildProcessTest, ReadLineWaitsNoLongerThanItsLimit) {
    auto child = ChildProcess::start(shell("echo first; sleep 30"));
    ASSERT_TRUE(child);
    EXPECT_EQ((*child)->readLine(5s), "first");
    EXPECT_EQ((*child)->readLine(20ms), std::nullopt);
    const int status = (*child)->stop(5s);
    EXPECT_EQ(describeWaitStatus(status), "killed by signal 15");
}

TEST(ChildProcessTest, RunAndCollectTellsHowTheProgramEnded) {
    auto ended = runAndCollect(shell("echo some; exit 3"), 5s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->finished);
    EXPECT_EQ(ended->exitCode, 3);
    EXPECT_EQ(ended->output, "some\n");

    auto capped = runAndCollect(shell("echo 0123456789"), 5s, AtLimit::stop, 4);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->output, "0123");
    EXPECT_EQ(capped->exitCode, 0);

    auto killed = runAndCollect(shell("kill -9 $$"), 5s);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exitCode, 128 + 9);

    ChildOptions unknown;
    unknown.argv = {"halvex-no-such-program"};
    auto missing = runAndCollect(unknown, 5s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "halvex-no-such-program: program not found");
}

TEST(ChildProcessTest, AtTheLimitAProgramIsStoppedOrLeftRunning) {
    TempDir dir;
    const std::string pidFile = (dir.path / "pid").string();
    const std::string script = "echo $$ > " + pidFile + "; exec sleep 30";
    auto readPid = [&] {
        std::ifstream in(pidFile);
        int pid = 0;
        in >> pid;
        return pid;
    };

    auto stopped = runAndCollect(shell(script, ChildStreams::inherited), 200ms, AtLimit::stop);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->finished);
    EXPECT_FALSE(processRuns(readPid()));

    ChildOptions lasting = shell(script, ChildStreams::inherited);
    lasting.endsWithParent = false;
    auto left = runAndCollect(lasting, 200ms, AtLimit::leaveRunning);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->finished);
    const int pid = readPid();
    EXPECT_TRUE(processRuns(pid));
    ::kill(pid, SIGKILL);  // reaped by the runner's background wait
    for (int i = 0; i < 500 && processRuns(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(processRuns(pid));
}

TEST(ChildProcessTest, RunProgramNamesTheFailureAndItsLastLine) {
    auto failed = runProgram(shell("echo first; echo why it failed; exit 2"), 5s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "/bin/sh: exit status 2: why it failed");

    auto slow = runProgram(shell("echo waiting; sleep 30"), 200ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "/bin/sh: did not finish in time: waiting");
}

TEST(ChildProcessTest, ADetachedProgramRunsOnAndAMissingOneIsAnError) {
    TempDir dir;
    const fs::path mark = dir.path / "mark";
    EXPECT_FALSE(startDetachedProgram({"/bin/sh", "-c", "sleep 0.1; echo done > " + mark.string()}));
    for (int i = 0; i < 500 && !fs::exists(mark); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(mark));

    Status missing = startDetachedProgram({(dir.path / "missing").string()});
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->message().find("could not start"), std::string::npos) << missing->message();
}

// Only executable files in PATH's folders count; an empty entry (the current folder) is
// never searched.
TEST(ChildProcessTest, FindOnPathTakesExecutableFilesOfItsFolders) {
    TempDir dir;
    const fs::path bin = dir.path / "bin";
    fs::create_directories(bin / "folder");
    std::ofstream(bin / "plain") << "";
    std::ofstream(bin / "tool") << "#!/bin/sh\n";
    fs::permissions(bin / "tool", fs::perms::owner_all);
    std::ofstream(dir.path / "here") << "#!/bin/sh\n";
    fs::permissions(dir.path / "here", fs::perms::owner_all);

    const char* saved = std::getenv("PATH");
    const std::string oldPath = saved ? saved : "";
    const fs::path oldDir = fs::current_path();
    ::setenv("PATH", (":" + bin.string()).c_str(), 1);
    fs::current_path(dir.path);
    EXPECT_EQ(findOnPath("tool"), (bin / "tool").string());
    EXPECT_EQ(findOnPath("plain"), "");
    EXPECT_EQ(findOnPath("folder"), "");
    EXPECT_EQ(findOnPath("here"), "");
    fs::current_path(oldDir);
    ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace halvex::sys
