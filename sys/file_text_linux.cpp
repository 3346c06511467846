/*
 * Reads and writes whole files with plain system calls, looping because one call may move only
 * part of the data and repeating calls that a signal interrupted. Failures become an Error made
 * from the path and the errno text.
 */
#include "sys/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvex::sys {
namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, int err) {
    return Error(what + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

Result<std::string> readTextFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fileError("read", path, errno);
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            return fileError("read", path, err);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// The old content is gone once open succeeds; a later failure leaves the part written so far.
Status writeTextFile(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fileError("write", path, errno);
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fileError("write", path, err);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return fileError("write", path, errno);
    return {};
}

}  // namespace halvex::sys
