// The control channel on Linux: a Unix stream socket.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <sstream>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "sys/proc_exe_linux.h"
#include "sys/file_text.h"
#include "sys/local_pipe.h"
#include "sys/paths.h"
#include "sys/pipe_access_linux.h"

namespace halvex::sys {
namespace {

// Linux errno values ride in the Error's OS code with this marker, so they never look
// like the Windows codes the service logic tests for.
constexpr std::uint32_t kErrnoBase = 0x20000000;

// SO_PEERPIDFD (Linux 6.5): a process descriptor of the peer. Older headers lack the name.
constexpr int kPeerPidfdOption = 77;

// Adds kErrnoBase to the errno value, which is the same sum isPipeBusy and isPipeMissing test for.
// Callers that clean up before reporting save errno first, because close() and unlink() may
// overwrite it.
Error errnoError(const std::string& what, int err) {
    return Error(what + ": " + std::strerror(err), kErrnoBase + static_cast<std::uint32_t>(err));
}

// Linux gives sun_path 108 bytes, so the longest path accepted is 107: the `>=` keeps one byte for
// the terminating zero.
Result<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return Error("the socket path \"" + path + "\" is empty or too long");
    // The terminator is not copied; it comes from the zero-initialised address.
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// The peer's primary and supplementary groups as they were when it connected.
std::vector<std::uint32_t> peerGroups(int fd, gid_t primary) {
    // The primary group goes in first because the supplementary list need not contain it. A
    // duplicate does no harm, as admitted() only looks for one match.
    std::vector<std::uint32_t> gids{primary};
    std::vector<gid_t> list(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = static_cast<socklen_t>(list.size() * sizeof(gid_t));
        // When the list is too small the kernel fails with ERANGE and stores the needed size in
        // `length`, in bytes. With 100 groups the first try offers 256 bytes and gets 400 back,
        // the list grows to 101 entries, and the second try succeeds and trims it to 100.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, list.data(), &length) == 0) {
            list.resize(length / sizeof(gid_t));
            gids.insert(gids.end(), list.begin(), list.end());
            break;
        }
        if (errno != ERANGE) break;  // unknown: the primary group only
        list.resize(length / sizeof(gid_t) + 1);
    }
    return gids;
}

// One end of a connected socket, which owns the descriptor and closes it on destruction. Only the
// listener passes an access rule, so a client's connection reports `admitted` as false.
class SocketConnection : public PipeConnection {
public:
    explicit SocketConnection(int fd, std::optional<PipeAccess> access = std::nullopt)
        : _fd(fd), _access(std::move(access)) {}
    ~SocketConnection() override { ::close(_fd); }

    // User, group and process id come from the kernel's record of the peer, not from anything the
    // peer sends. The executable has to be looked up through /proc by number, so that step needs
    // its own guard against a reused number.
    Result<PeerIdentity> identify() override {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return errnoError("peer credentials", errno);
        PeerIdentity peer;
        peer.pid = static_cast<std::uint32_t>(credentials.pid);
        peer.sid = "S-1-22-1-" + std::to_string(credentials.uid);
        peer.elevated = credentials.uid == 0;
        peer.admitted = _access && admitted(*_access, credentials.uid, peerGroups(_fd, credentials.gid));
        // The process behind the connection, pinned so its number cannot be handed to
        // another process while its executable is looked up (kernels without this
        // option fall back to the number alone).
        int pidfd = -1;
        socklen_t pidfdLength = sizeof pidfd;
        if (::getsockopt(_fd, SOL_SOCKET, kPeerPidfdOption, &pidfd, &pidfdLength) != 0) pidfd = -1;

        char exe[PATH_MAX];
        std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
        // readlink() adds no terminator, so the string below is built from the returned length.
        ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
        // Saved at once, because the signal check and close() below can change errno.
        int readError = errno;
        // Signal 0 delivers nothing and only tests that the pinned process exists. It must come
        // after the readlink: a process still alive now held its number during the whole lookup,
        // so the link read was its own.
        bool stillThere = pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
        if (pidfd >= 0) ::close(pidfd);
        if (n <= 0) return errnoError("peer executable", readError);
        if (!stillThere) return Error("the peer process ended while it was identified");
        peer.exe = programPathFromExeLink(std::string(exe, static_cast<std::size_t>(n)));
        return peer;
    }

    // A zero from recv() is the end of the peer's data and is returned as a success.
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        while (true) {
            // A Status is true when it carries an error, the opposite of a Result.
            if (Status waited = waitUntilReady(POLLIN)) return *waited;
            // With a deadline set, the call must not block even after poll reported the socket
            // ready. If nothing can be read after all, EAGAIN leads back to the wait, which checks
            // the deadline again.
            ssize_t n = ::recv(_fd, buffer, size, _deadline ? MSG_DONTWAIT : 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR && errno != EAGAIN) return errnoError("read", errno);
        }
    }

    Status write(std::string_view data) override {
        while (!data.empty()) {
            if (Status waited = waitUntilReady(POLLOUT)) return waited;
            // send() may take only part of the data: if 4096 of 10000 bytes go, the loop continues
            // with the remaining 5904. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE
            // error; without it SIGPIPE would by default end the process.
            ssize_t n = ::send(_fd, data.data(), data.size(), MSG_NOSIGNAL | (_deadline ? MSG_DONTWAIT : 0));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return errnoError("write", errno);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // A fixed point in time, not a limit per call: all later reads and writes share what is left.
    // The field has no lock, so set it from the thread that does the reading and writing.
    void setDeadline(std::chrono::steady_clock::time_point deadline) override { _deadline = deadline; }

    // Shuts the socket down but does not close it, so the descriptor number stays valid for a
    // thread still inside a call on it. The destructor closes it.
    void cancel() override { ::shutdown(_fd, SHUT_RDWR); }

    Result<std::string> peerUser() override {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return errnoError("peer credentials", errno);
        // Uses the same text form as identify() and currentUserSid(), so the results can be
        // compared as strings.
        return "S-1-22-1-" + std::to_string(credentials.uid);
    }

    Result<std::uint32_t> peerProcessId() override {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return errnoError("peer credentials", errno);
        return static_cast<std::uint32_t>(credentials.pid);
    }

private:
    // Without a deadline the socket's own blocking calls wait; with one, poll waits at
    // most until it (cancel() wakes it too: a shut-down socket is ready).
    Status waitUntilReady(short events) {
        if (!_deadline) return {};
        while (true) {
            // Rounded up so that 0.4 ms left becomes a 1 ms wait; rounding down would report a
            // timeout before the deadline. Once the deadline has passed the call fails even if
            // data is already waiting.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Error("the peer took too long", PipeTimedOut);
            pollfd ready{_fd, events, 0};
            // poll takes an int, so a deadline more than INT_MAX milliseconds away is waited for
            // in slices: a return of 0 just goes round and computes the rest.
            int n = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
            // A hang-up or socket error also counts as ready; the recv or send that follows
            // reports it.
            if (n > 0) return {};
            if (n < 0 && errno != EINTR) return errnoError("wait for the peer", errno);
        }
    }

    int _fd;
    std::optional<PipeAccess> _access;  // the server's end: who is admitted
    std::optional<std::chrono::steady_clock::time_point> _deadline;
};

// Owns the listening socket, both ends of the wake pipe and the socket file. The wake pipe lets
// stop() end a poll that has no timeout.
class SocketListener : public PipeListener {
public:
    SocketListener(int fd, int wakeRead, int wakeWrite, std::string path, PipeAccess access)
        : _fd(fd), _wakeRead(wakeRead), _wakeWrite(wakeWrite), _path(std::move(path)), _access(access) {}
    ~SocketListener() override {
        ::close(_fd);
        ::close(_wakeRead);
        ::close(_wakeWrite);
        ::unlink(_path.c_str());
    }

    Result<std::unique_ptr<PipeConnection>> accept() override {
        while (true) {
            if (_stopped) return Error("the pipe server was stopped", PipeStopped);
            pollfd fds[2] = {{_fd, POLLIN, 0}, {_wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return errnoError("wait for a client", errno);
            }
            // Stopping wins over a client that is already waiting. The wake byte is never read, so
            // the pipe stays readable and later calls return here as well.
            if (_stopped || fds[1].revents) return Error("the pipe server was stopped", PipeStopped);
            int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) return std::unique_ptr<PipeConnection>(new SocketConnection(client, _access));
            // ECONNABORTED means the client gave up before it was accepted, which is no reason to
            // fail the server's call.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return errnoError("accept", errno);
        }
    }

    void stop() override {
        // Set before the write, so a thread woken by the byte already sees the flag.
        _stopped = true;
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(_wakeWrite, &byte, 1);
    }

private:
    int _fd, _wakeRead, _wakeWrite;
    std::string _path;
    PipeAccess _access;
    std::atomic<bool> _stopped{false};
};

// The id of a group by name; none when there is no such group.
std::optional<std::uint32_t> groupId(const std::string& name) {
    if (name.empty()) return std::nullopt;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // ERANGE means the entry did not fit. The buffer doubles from 16 KiB up to 16 MiB; if that is
    // still too small, the group counts as not found.
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return static_cast<std::uint32_t>(found->gr_gid);
}

}  // namespace

// Takes the first two words of each line, so `UID_MIN 500` sets min to 500, while a line starting
// with `#` matches neither key. A malformed value leaves the field as it was, and a later valid
// line for the same key wins.
RegularAccounts regularAccountsIn(std::string_view loginDefs) {
    RegularAccounts accounts;
    std::istringstream lines{std::string(loginDefs)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value)) continue;
        std::uint32_t* field = key == "UID_MIN" ? &accounts.min : key == "UID_MAX" ? &accounts.max : nullptr;
        if (!field) continue;
        char* end = nullptr;
        // strtoul sets errno only on failure, so an old value has to be cleared first.
        errno = 0;
        unsigned long number = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts a minus sign and wraps the number round, hence the explicit test.
        // `1000x` fails the end check, and 4294967296 fails the range check.
        if (!value.empty() && value[0] != '-' && *end == '\0' && errno == 0 && number <= UINT32_MAX)
            *field = static_cast<std::uint32_t>(number);
    }
    return accounts;
}

RegularAccounts regularAccounts() {
    Result<std::string> text = readTextFile("/etc/login.defs");
    return text ? regularAccountsIn(*text) : RegularAccounts{};
}

// With the range 1000 to 60000 and pipe group 985, user 1001 with groups {1001, 985} is admitted.
// User 33 is refused even with group 985, and so is 65534, which lies above the range. Both limits
// are inclusive.
bool admitted(const PipeAccess& access, std::uint32_t uid, const std::vector<std::uint32_t>& gids) {
    // These two need no group, so they are admitted even when the pipe has none.
    if (uid == 0 || uid == access.serverUid) return true;
    if (!access.group || uid < access.accounts.min || uid > access.accounts.max) return false;
    for (std::uint32_t gid : gids)
        if (gid == *access.group) return true;
    return false;
}

Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& path) {
    auto address = socketAddress(path);
    if (!address) return address.error();

    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // True only when the folder was made here; the mode of an existing folder is left alone.
        bool created = std::filesystem::create_directories(folder, ec);
        if (ec) return Error("create " + folder.string() + ": " + ec.message());
        // Local users must be able to reach the socket whatever the umask.
        if (created) ::chmod(folder.c_str(), 0755);
    }

    // A socket file left by an earlier run is replaced, unless a server still answers on it.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path is refused as not being a
    // socket.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return Error(path + " exists and is not a socket");
        // A connect succeeds only while some process listens on the file. A running server sees
        // this probe as a client that connects and closes at once.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = probe >= 0 &&
                        ::connect(probe, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
        if (probe >= 0) ::close(probe);
        if (answered) return Error("another process already serves " + path, PipeTaken);
        ::unlink(path.c_str());
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoError("socket", errno);
    // bind() creates the socket file and fails if the path exists, which is why the stale file had
    // to go first. On failure nothing is unlinked, since the file is not this call's own.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        int err = errno;
        ::close(fd);
        return errnoError("bind " + path, err);
    }
    // The pipe's group may connect, or no one but this user when there is none; the
    // check of each connection (admitted) and the caller check decide who is served.
    PipeAccess access;
    access.serverUid = static_cast<std::uint32_t>(::geteuid());
    access.accounts = regularAccounts();
    access.group = groupId(pipeGroup());
    // An owner of -1 leaves the owner unchanged. If the group cannot be set, it is dropped from
    // `access` too, so the file mode and admitted() follow the same rule.
    if (access.group && ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*access.group)) != 0)
        access.group.reset();
    // The mode is set before listen(): until then connections are refused, so no client gets in
    // under the mode bind() left.
    if (::chmod(path.c_str(), access.group ? 0660 : 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return errnoError("listen " + path, err);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return errnoError("pipe", err);
    }
    // From here the listener owns the three descriptors and the socket file; each earlier failure
    // had to release them itself.
    return std::unique_ptr<PipeListener>(new SocketListener(fd, wake[0], wake[1], path, access));
}

Result<std::unique_ptr<PipeConnection>> connectPipe(const std::string& path) {
    auto address = socketAddress(path);
    if (!address) return address.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoError("socket", errno);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return errnoError("connect to " + path, err);
    }
    // No access rule is passed: admission is decided at the server's end only.
    return std::unique_ptr<PipeConnection>(new SocketConnection(fd));
}

bool isPipeBusy(const Error& error) { return error.has(kErrnoBase + EAGAIN); }

std::string currentUserSid() { return "S-1-22-1-" + std::to_string(::getuid()); }

bool isSystemAccountSid(const std::string& sid) { return sid == "S-1-22-1-0"; }

bool isPipeMissing(const Error& error) {
    // ENOENT means there is no socket file; ECONNREFUSED means a file is there but nobody listens
    // on it, as after a server that ended without removing it.
    return error.has(kErrnoBase + ENOENT) || error.has(kErrnoBase + ECONNREFUSED);
}

}  // namespace halvex::sys
