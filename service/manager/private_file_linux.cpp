/*
 * Renames and opens the log file with plain POSIX calls and turns errno into an Error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/manager/private_file.h"

namespace halvex::svc {
namespace {

Error systemError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

}  // namespace

Status replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename " + from + " " + to, errno);
    return {};
}

Result<std::FILE*> openPrivateAppend(const std::string& path) {
    // O_NOFOLLOW fails the open when the last path component is a symbolic link; mode 0600 counts
    // only when the file is created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemError("open " + path, errno);
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        // close() may overwrite errno, so the cause is kept first.
        int err = errno;
        ::close(fd);
        return systemError("open " + path, err);
    }
    return file;
}

}  // namespace halvex::svc
