/*
 * Replaces a file by way of a .tmp neighbour: create it, set its mode, write it all, flush if
 * asked, close it, then rename it over the target. Both names are in one folder, and the target is
 * not touched before the rename.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/posix_error_linux.h"
#include "service/keys/secret_file.h"

namespace halvex::keys {
Status writeSecretFile(const std::filesystem::path& path, std::string_view content, Durability durability) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const std::string tmpName = tmp.string();

    // O_NOFOLLOW makes the open fail if the .tmp name is a symbolic link; O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return sys::posixError("could not create " + tmpName, errno);
    // The error number arrives as an argument because close and unlink may overwrite errno.
    auto fail = [&](const std::string& what, int err) -> Status {
        ::close(fd);
        ::unlink(tmpName.c_str());
        return sys::posixError(what, err);
    };
    // A leftover .tmp file of another mode keeps that mode through O_CREAT; set it again.
    if (::fchmod(fd, 0600) != 0) return fail("could not protect " + tmpName, errno);

    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not write " + tmpName, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (durability == Durability::durable && ::fsync(fd) != 0) return fail("could not write " + tmpName, errno);
    // close can still report a write error. `fail` is not used here because it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpName.c_str());
        return sys::posixError("could not write " + tmpName, err);
    }
    if (::rename(tmpName.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpName.c_str());
        return sys::posixError("could not rename " + tmpName, err);
    }
    return {};
}

}  // namespace halvex::keys
