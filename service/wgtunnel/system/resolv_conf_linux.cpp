/*
 * Swaps the resolver file for one that names the tunnel's servers, and later puts the original
 * back from a backup. Writing first saves the original, then replaces the file; restoring reads
 * the backup's first line to learn whether the original was a file, a link or missing, and
 * recreates that. The backup's existence is the only state that lasts between runs: while it is
 * there, the original is still owed. It is therefore created before the resolver file is touched
 * and deleted after the original is back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "sys/posix_error_linux.h"
#include "service/wgtunnel/system/resolv_conf.h"

namespace halvex::tunnel {
namespace {

// Backup layout: a first line that says what the original was, then its content.
constexpr const char* kPlainFile = "halvex resolver backup: file\n";
// The link's target follows this line, with no line break after it.
constexpr const char* kSymlink = "halvex resolver backup: symlink\n";
constexpr const char* kMissing = "halvex resolver backup: missing\n";

// Errors here keep the system's text but no number (they must not pass for Windows codes).
Error fileError(const std::string& what, int err) { return Error(sys::posixError(what, err).message()); }

// A write may take fewer bytes than asked or be interrupted by a signal, so it continues from done
// until all is written. The fsync puts the content on disk before a caller renames the file into
// place.
Status writeAll(int fd, const std::string& content, const std::string& path) {
    for (std::size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fileError("write " + path, errno);
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0) return fileError("write " + path, errno);
    return {};
}

// The flags decide whether a missing file is created. Mode 0644, less the umask, lets other
// programs read the resolver file.
Status writeFile(const std::string& path, const std::string& content, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) return fileError("open " + path, errno);
    Status s = writeAll(fd, content, path);
    ::close(fd);
    return s;
}

Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fileError("read " + path, errno);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

Status ResolvConf::recover() { return restore(); }

Status ResolvConf::saveOriginal() {
    // On a second write the resolver file already holds the tunnel's servers, and saving it would
    // lose the real original.
    if (::access(_backup.c_str(), F_OK) == 0) return {};  // the first original stays
    std::string backup;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and the link would be saved as a plain
    // file.
    if (::lstat(_path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fileError("read " + _path, errno);
        backup = kMissing;
    } else if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = ::readlink(_path.c_str(), target.data(), target.size());
        if (n < 0) return fileError("read " + _path, errno);
        // readlink adds no terminator, so the string is cut to the length it returned.
        target.resize(std::size_t(n));
        backup = kSymlink + target;
    } else {
        Result<std::string> content = readFile(_path);
        if (!content) return content.error();
        backup = kPlainFile + *content;
    }
    const std::string temporary = _backup + ".tmp";
    if (auto err = writeFile(temporary, backup, O_CREAT | O_TRUNC)) return err;
    // The backup gets its real name once it is complete, so a crash halfway leaves a temporary
    // file and not a truncated backup.
    if (::rename(temporary.c_str(), _backup.c_str()) != 0) {
        int e = errno;
        ::unlink(temporary.c_str());
        return fileError("keep " + _path + " aside", e);
    }
    return {};
}

Status ResolvConf::replace(const std::string& content) {
    // Lies in the same folder as the target, because a rename works only within one file system.
    const std::string temporary = _path + ".halvex-new";
    if (auto err = writeFile(temporary, content, O_CREAT | O_TRUNC)) return err;
    if (::rename(temporary.c_str(), _path.c_str()) == 0) return {};
    const int e = errno;
    ::unlink(temporary.c_str());
    if (e != EBUSY && e != EXDEV) return fileError("replace " + _path, e);
    return writeFile(_path, content, O_TRUNC);  // a mount point: rewrite it in place
}

Status ResolvConf::write(const std::vector<net::IpAddress>& servers, const std::vector<std::string>& searchDomains) {
    if (auto err = saveOriginal()) return err;
    std::string content = "# Written by Halvex while its VPN is on; the original comes back when it goes off.\n";
    for (const net::IpAddress& server : servers) content += "nameserver " + server.toString() + "\n";
    if (!searchDomains.empty()) {
        content += "search";
        for (const std::string& domain : searchDomains) content += " " + domain;
        content += "\n";
    }
    return replace(content);
}

Status ResolvConf::restore() {
    Result<std::string> backup = readFile(_backup);
    // No backup means nothing to restore and is a success; one that exists but cannot be read is
    // an error.
    if (!backup) return ::access(_backup.c_str(), F_OK) != 0 && errno == ENOENT ? Status{} : Status{backup.error()};
    const std::string& text = *backup;
    auto startsWith = [&](const char* head) { return text.rfind(head, 0) == 0; };
    Status put;
    if (startsWith(kSymlink)) {
        const std::string target = text.substr(std::string(kSymlink).size());
        // symlink cannot replace an existing file, so the link is made under another name and
        // renamed over the resolver file. A leftover of that name is removed first, or symlink
        // would fail.
        const std::string temporary = _path + ".halvex-link";
        ::unlink(temporary.c_str());
        if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), _path.c_str()) != 0) {
            int e = errno;
            ::unlink(temporary.c_str());
            put = fileError("put back " + _path, e);
        }
    } else if (startsWith(kMissing)) {
        // A file already gone, or a mount point that cannot be unlinked, does not count as a
        // failure.
        if (::unlink(_path.c_str()) != 0 && errno != ENOENT && errno != EBUSY) put = fileError("put back " + _path, errno);
    } else if (startsWith(kPlainFile)) {
        put = replace(text.substr(std::string(kPlainFile).size()));
    } else {
        put = Error("the saved resolver configuration " + _backup + " is not readable; it is kept");
    }
    // A Status that tests true holds an error. The backup then stays, so a later restore can try
    // again.
    if (put) return put;
    if (::unlink(_backup.c_str()) != 0) return fileError("remove " + _backup, errno);
    return {};
}

}  // namespace halvex::tunnel
