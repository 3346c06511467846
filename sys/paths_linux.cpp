/*
 * Finds the Linux paths from environment overrides, fixed defaults and the /proc/self/exe link;
 * confPath goes through dataDir and joinPath, so it follows an overridden data folder.
 */
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "sys/paths.h"

namespace halvex::sys {
namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as not set.
    return value && *value ? std::string(value) : std::string(fallback);
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // The cut below would turn "/x" into an empty text instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no closing zero, so the length must come from n.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string installDir() {
    std::string exe = executablePath();
    if (exe.empty()) return {};
    // /proc/self/exe is already free of links; realpath covers the rest of the rule.
    char resolved[PATH_MAX];
    if (::realpath(exe.c_str(), resolved)) return folderOf(resolved);
    return folderOf(exe);
}

std::string dataDir() { return envOr("HALVEX_DATA_DIR", "/var/lib/halvex"); }

std::string confPath() { return joinPath(dataDir(), "Halvex.conf"); }

std::string pipePath() { return envOr("HALVEX_PIPE", "/run/halvex/service.sock"); }

std::string pipeGroup() { return envOr("HALVEX_GROUP", "halvex"); }

std::string hostProgramName() { return "halvex"; }

std::string joinPath(const std::string& dir, const std::string& name) {
    // An empty folder adds no slash, which would turn a relative name into one under the root.
    return cleanPosixPath(dir.empty() ? name : dir + "/" + name);
}

std::string cleanPath(const std::string& path) { return cleanPosixPath(path); }

}  // namespace halvex::sys
