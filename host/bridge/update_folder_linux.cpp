/*
 * Picks a per-user base folder from the environment, then makes or checks a private subfolder for
 * updates in it. EnsurePrivateFolder reports a refusal as an error, which UpdateFolder prints and
 * turns into nullopt, so a caller gets either a checked path or nothing.
 */
#include "host/bridge/update_folder_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// The folder that holds the user's private run-time files: $XDG_RUNTIME_DIR (made by the
// login manager, only the user's), else the user's cache folder. Empty when neither is known.
std::string privateBase() {
    // A relative value is skipped, since its meaning would change with the working directory.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        if (value && value[0] == '/') return value;
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache";
    return {};
}

}  // namespace

Status EnsurePrivateFolder(const std::string& dir) {
    // EEXIST is no failure: a folder that already exists goes through the same checks as a new
    // one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return sys::posixError("could not make the update folder " + dir, errno);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path fails the directory test
    // below.
    if (::lstat(dir.c_str(), &st) != 0) return sys::posixError("could not examine the update folder " + dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error("the update folder " + dir + " is not a folder");
    if (st.st_uid != ::geteuid()) return Error("the update folder " + dir + " belongs to another user");
    // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if ((st.st_mode & 077) != 0) return Error("the update folder " + dir + " is open to other users");
    return std::nullopt;
}

std::optional<std::string> UpdateFolder() {
    const std::string base = privateBase();
    if (base.empty()) return std::nullopt;
    const std::string dir = base + "/HalvexUpdate";
    if (auto refused = EnsurePrivateFolder(dir)) {
        std::fprintf(stderr, "[Update] %s\n", refused->message().c_str());
        return std::nullopt;
    }
    return dir;
}

}  // namespace halvex::host
