/*
 * Creates, replaces and appends to files with owner-only permissions through POSIX calls. Failures
 * come back as the step, the path and the errno text; errno is saved before close, which may
 * change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "winsvc/manager/private_file.h"

namespace halvex::svc {
namespace {

Error systemError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

}  // namespace

Status writePrivateFile(const std::string& path, const std::string& text) {
    // The mode counts only when the file is created. O_NOFOLLOW makes the open fail if the last
    // path component is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemError("open " + path, errno);
    // A file left from before may carry wider permissions.
    if (::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        return systemError("chmod " + path, err);
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return systemError("write " + path, err);
        }
        // write may take fewer bytes than asked: after 3 of 10, the next call sends the other 7.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return systemError("sync " + path, err);
    }
    if (::close(fd) != 0) return systemError("close " + path, errno);
    return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
    // rename swaps the name atomically, but both paths must be on one file system.
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename " + from + " " + to, errno);
    return {};
}

Result<std::FILE*> openPrivateAppend(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemError("open " + path, errno);
    std::FILE* file = ::fdopen(fd, "a");
    // Until fdopen succeeds the descriptor must be closed here; afterwards fclose on the stream
    // closes it.
    if (!file) {
        int err = errno;
        ::close(fd);
        return systemError("open " + path, err);
    }
    return file;
}

}  // namespace halvex::svc
