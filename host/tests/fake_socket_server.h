/*
 * Runs a Unix socket server on a thread of its own, taking one connection at a time: read up to a
 * newline, record, reply, close. A client therefore needs a new connection for each request. The
 * test thread changes the reply and reads the requests under the same mutex the server thread
 * uses. TempDir supplies the private folder in which such a socket can live.
 */
#pragma once
// A stand-in for the manager service's socket: records each request line and answers it
// with a scripted reply line. Header-only so the gtest and Qt tests can share it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::host::test {

class FakeSocketServer {
public:
    explicit FakeSocketServer(std::string path, std::string reply = "{\"ok\":true,\"version\":\"1.0.0\"}")
        : _path(std::move(path)), _reply(std::move(reply)) {}
    ~FakeSocketServer() { stop(); }

    // Returns true only once the socket is listening, so a client may connect at once; the kernel
    // queues it until the thread accepts.
    bool start() {
        ::unlink(_path.c_str());
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, _path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(_fd, 16) != 0)
            return false;
        _thread = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        // The order matters: the thread polls `_fd` until it sees the flag, so the socket is
        // closed only after the join. A second call, as from the destructor, finds nothing left to
        // join or close.
        _stopping = true;
        if (_thread.joinable()) _thread.join();
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
        ::unlink(_path.c_str());
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    void setReply(std::string reply) {
        std::lock_guard lock(_mutex);
        _reply = std::move(reply);
    }

private:
    void serve() {
        while (!_stopping) {
            pollfd p{_fd, POLLIN, 0};
            // The 20 ms limit is what lets an idle server notice `_stopping`.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string data;
            char buf[4096];
            // A request may arrive in several pieces, so reading goes on until the newline or the
            // end of the connection.
            while (data.find('\n') == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard lock(_mutex);
                // Recorded before the reply is sent, so a client that has its answer will find its
                // request in requests().
                _requests.push_back(data);
                reply = _reply + "\n";
            }
            // MSG_NOSIGNAL turns a client that has already gone into an error instead of a SIGPIPE
            // that would end the test process.
            ssize_t ignored = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)ignored;
            ::close(c);
        }
    }

    std::string _path;
    std::string _reply;
    int _fd = -1;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<std::string> _requests;
};

// A private temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char tmpl[] = "/tmp/halvex-host-test-XXXXXX";
        _path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

}  // namespace halvex::host::test
