/*
 * Lets one process per runtime folder hold the role of first instance, decided by an exclusive
 * lock on a file there. The winner then binds a Unix socket beside the lock and serves it on a
 * background thread, which calls the callback for each valid show request. A process that finds
 * the lock taken connects to that socket, sends the request and reports that another instance
 * runs. The lock is taken before the socket is touched and released after the socket is gone, so
 * only the lock's holder creates or removes the socket file.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/bridge/single_instance.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// The newline marks the end of the request, so the reader can stop without waiting for the sender
// to close.
constexpr const char* kShowRequest = "show\n";
constexpr auto kConnectPatience = std::chrono::seconds(3);  // the first instance may still be starting

// The folder for the lock and the socket; a fallback folder must be ours and private.
Result<std::string> runtimeFolder(const SingleInstanceOptions& options) {
    // A folder given in the options is used as it stands, without the checks made below.
    if (!options.runtimeDir.empty()) return options.runtimeDir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (xdg && *xdg && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);

    std::string dir = "/tmp/halvex-" + std::to_string(::getuid());
    // A folder that already exists is fine here, because the checks below apply to old and new
    // ones alike.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys::posixError("could not create " + dir, errno);
    // `lstat` does not follow a symbolic link, so a link with this name fails the folder test
    // below.
    if (::lstat(dir.c_str(), &st) != 0) return sys::posixError("could not inspect " + dir, errno);
    // The mask 077 covers all group and other rights: mode 0700 passes, while 0755 leaves 055 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return Error(dir + " is not a private folder of this user");
    return dir;
}

bool fillAddress(sockaddr_un& addr, const std::string& path) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero as well; a longer one is refused rather than cut.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Tells the running instance to show its window; retries while it sets up its socket.
void askFirstInstanceToShow(const std::string& socketPath) {
    // Gives no result: if no connection succeeds within the three seconds, the caller still
    // reports that another instance runs.
    sockaddr_un addr;
    if (!fillAddress(addr, socketPath)) return;
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    do {
        // Each attempt gets a fresh socket, since POSIX leaves a socket's state unspecified after
        // a failed connect.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ssize_t ignored = ::send(fd, kShowRequest, std::strlen(kShowRequest), MSG_NOSIGNAL);
            (void)ignored;
            ::close(fd);
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
}

class LinuxSingleInstance final : public SingleInstance {
public:
    // Takes over both descriptors. The stop pipe must exist before the thread starts, because
    // `listen` polls its read end from the first round.
    LinuxSingleInstance(int lockFd, int listenFd, std::string socketPath, std::function<void()> onShow)
        : _lockFd(lockFd),
          _listenFd(listenFd),
          _socketPath(std::move(socketPath)),
          _onShow(std::move(onShow)) {
        if (::pipe2(_stopPipe, O_CLOEXEC) != 0) _stopPipe[0] = _stopPipe[1] = -1;
        _listener = std::thread([this] { listen(); });
    }

    ~LinuxSingleInstance() override {
        // One byte in the stop pipe wakes the listener from its endless poll.
        if (_stopPipe[1] >= 0) {
            char b = 0;
            ssize_t ignored = ::write(_stopPipe[1], &b, 1);
            (void)ignored;
        }
        // The thread must end before the descriptors it uses are closed. The socket file goes
        // while the lock is still held; after the release, a new first instance might own a file
        // of that name.
        if (_listener.joinable()) _listener.join();
        ::unlink(_socketPath.c_str());
        ::close(_listenFd);
        for (int fd : _stopPipe)
            if (fd >= 0) ::close(fd);
        ::close(_lockFd);  // releases the lock
    }

private:
    void listen() {
        for (;;) {
            pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
            int n = ::poll(fds, _stopPipe[0] >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) continue;
            // The stop pipe is looked at first, so a shutdown wins over a connection that is also
            // waiting.
            if (n < 0 || (fds[1].revents & POLLIN)) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int client = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (readsShowRequest(client)) _onShow();
            ::close(client);
        }
    }

    // A later start sends one short line; a peer that says nothing for a second is dropped.
    static bool readsShowRequest(int fd) {
        // Collects up to 15 bytes, so the zero-filled buffer always stays terminated. A request
        // may come in pieces: "sh" followed by "ow\n" is accepted, while "show" without the
        // newline is not.
        char buf[16] = {};
        std::size_t got = 0;
        while (got < sizeof buf - 1) {
            pollfd p{fd, POLLIN, 0};
            // The second is counted anew for each piece, not for the whole request.
            if (::poll(&p, 1, 1000) <= 0) break;
            ssize_t n = ::recv(fd, buf + got, sizeof buf - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(buf, '\n', got)) break;
        }
        return std::strncmp(buf, kShowRequest, std::strlen(kShowRequest)) == 0;
    }

    int _lockFd;
    int _listenFd;
    std::string _socketPath;
    std::function<void()> _onShow;
    int _stopPipe[2] = {-1, -1};
    std::thread _listener;
};

}  // namespace

Result<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequested,
                                          SingleInstanceOptions options) {
    auto folder = runtimeFolder(options);
    if (!folder) return folder.error();
    const std::string lockPath = *folder + "/halvex.lock";
    const std::string socketPath = *folder + "/halvex.sock";

    // O_CLOEXEC matters for the lock: a child program inheriting this descriptor would keep the
    // role taken after the host has ended. The file itself is never removed, since processes could
    // then lock two different files under one name.
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return sys::posixError("could not open " + lockPath, errno);
    // The kernel drops this lock when its last descriptor closes, also after a crash, so a
    // leftover lock file does not block the next start.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(lockFd);
        // EWOULDBLOCK alone means that someone else holds the lock; other errors leave the
        // question open and are reported.
        if (err != EWOULDBLOCK) return sys::posixError("could not lock " + lockPath, err);
        askFirstInstanceToShow(socketPath);
        InstanceClaim claim;
        claim.anotherInstanceRuns = true;
        return claim;
    }

    sockaddr_un addr;
    if (!fillAddress(addr, socketPath)) {
        ::close(lockFd);
        return Error("the instance socket path is too long: " + socketPath);
    }
    // Holding the lock, any socket file here was left by an instance that has ended.
    ::unlink(socketPath.c_str());
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 8) != 0) {
        // Kept before the closes below, which may change errno.
        int err = errno;
        if (listenFd >= 0) ::close(listenFd);
        ::close(lockFd);
        return sys::posixError("could not listen on " + socketPath, err);
    }
    ::chmod(socketPath.c_str(), 0600);

    InstanceClaim claim;
    // From here on the instance owns both descriptors, and destroying it gives up the role.
    claim.instance =
        std::make_unique<LinuxSingleInstance>(lockFd, listenFd, socketPath, std::move(onShowRequested));
    return claim;
}

}  // namespace halvex::host
