/*
 * Answers the questions of the shared header from the kernel: clock_gettime and uname give the
 * uptime and names, and the files under /proc/self/task give the thread dump. The functions share
 * no state and need no order of calls. A file that cannot be opened reads as empty text, which is
 * how threadDump() knows to fall back.
 */
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sys/service_control.h"
#include "sys/supervised_service.h"
#include "service/wgtunnel/system/system_info.h"

namespace halvex::tunnel {
namespace {

std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string wholeFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::chrono::milliseconds timeSinceBoot() {
    timespec now{};
    // CLOCK_BOOTTIME also counts the time the machine was suspended, which CLOCK_MONOTONIC leaves
    // out on Linux.
    clock_gettime(CLOCK_BOOTTIME, &now);
    // The cast drops part milliseconds: 5 s and 1,999,999 ns give 5001 ms.
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

std::string osVersionText() {
    utsname name{};
    if (uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

std::string processorArchitecture() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    std::string machine = name.machine;
    if (machine == "x86_64") return "amd64";
    if (machine == "aarch64") return "arm64";
    // Other names pass through as the kernel spells them, such as "riscv64".
    return machine;
}

// Per thread: its id and name, then the kernel stack when readable (root), else the
// kernel function it waits in.
std::vector<std::string> threadDump() {
    std::vector<std::string> lines;
    std::error_code ec;
    // With the error code given, a directory that cannot be opened yields no entries, so the dump
    // is empty instead of throwing.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        lines.push_back("thread " + task.path().filename().string() + " (" + firstLine(task.path() / "comm") + ")");
        std::string stack = wholeFile(task.path() / "stack");
        if (stack.empty()) stack = "waits in " + firstLine(task.path() / "wchan");
        std::istringstream in(stack);
        for (std::string line; std::getline(in, line);) lines.push_back("    " + line);
    }
    return lines;
}

void endProcess(int status) {
    // The report has to come first, as _exit does not return. _exit also skips exit handlers and
    // static destructors, which could block in a process that already hangs.
    sys::supervised::reportExit(sys::ServiceError::ProcessAborted, 0);
    _exit(status);
}

}  // namespace halvex::tunnel
