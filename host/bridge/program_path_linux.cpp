/*
 * Finds the running program's folder through the /proc/self/exe link and builds the service path
 * on it; an unknown folder gives an empty path.
 */
#include <unistd.h>

#include <climits>

#include "host/bridge/program_path.h"

namespace halvex::host {

std::string ProgramDirectory() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminating null, so the length comes from `n`.
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string DefaultServiceProgramPath() {
    std::string dir = ProgramDirectory();
    return dir.empty() ? std::string() : dir + "/halvex-service";
}

}  // namespace halvex::host
