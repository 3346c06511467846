// Load on the control pipe, and the floor to compare it with.
//
//   pipe-load echo-server SOCKET
//       A minimal server for the floor: one thread per connection, reads a line, writes
//       {"ok":true} and closes. Runs until killed.
//   pipe-load clients SOCKET --hello N [--silent N] [--hold-file PATH]
//       N clients at once, each sending {"op":"hello"} and reading the reply; silent
//       clients connect first and never write or read, until PATH exists (or the server
//       closes them). Prints "answered=A refused=R lost=L silent=S seconds=T", T being
//       how long the hello clients took, all together.
//   pipe-load throughput SOCKET --workers W --requests N
//       W threads, each sending N hello requests one after another; prints
//       "requests=N seconds=T per_second=P".
//
// Which clients the manager trusts depends on this program's own path (the script runs a
// copy named as the desktop host and another copy under a name it does not trust).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A full backlog answers EAGAIN: try again for a while, as a patient client would.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            timeval limit{.tv_sec = 20, .tv_usec = 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            return fd;
        }
        if (errno != EAGAIN && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readLine(int fd) {
    std::string line;
    char buffer[512];
    while (line.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

enum class Outcome { answered, refused, lost };

Outcome hello(const std::string& path) {
    const int fd = connectTo(path);
    if (fd < 0) return Outcome::lost;
    Outcome outcome = Outcome::lost;
    if (writeAll(fd, "{\"op\":\"hello\"}\n")) {
        const std::string reply = readLine(fd);
        if (reply.find("\"ok\":true") != std::string::npos) outcome = Outcome::answered;
        else if (reply.find("not allowed") != std::string::npos) outcome = Outcome::refused;
    } else {
        // Refused callers are answered before anything is read: the reply may be waiting.
        if (readLine(fd).find("not allowed") != std::string::npos) outcome = Outcome::refused;
    }
    ::close(fd);
    return outcome;
}

const char* option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

int echoServer(const std::string& path) {
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 128) != 0) {
        std::perror("echo-server");
        return 1;
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd] {
            readLine(fd);
            writeAll(fd, "{\"ok\":true}\n");
            ::close(fd);
        }).detach();
    }
}

int clients(const std::string& path, int hellos, int silent, const std::string& holdFile) {
    std::atomic<int> answered{0}, refused{0}, lost{0}, held{0};
    std::vector<std::thread> threads;
    std::vector<int> silentSockets;
    for (int i = 0; i < silent; ++i) {
        const int fd = connectTo(path);
        if (fd >= 0) { silentSockets.push_back(fd); ++held; }
    }
    const auto start = std::chrono::steady_clock::now();
    threads.reserve(static_cast<std::size_t>(hellos));
    for (int i = 0; i < hellos; ++i) {
        threads.emplace_back([&] {
            switch (hello(path)) {
            case Outcome::answered: ++answered; break;
            case Outcome::refused: ++refused; break;
            case Outcome::lost: ++lost; break;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("answered=%d refused=%d lost=%d silent=%d seconds=%.2f\n", answered.load(), refused.load(), lost.load(),
                held.load(), seconds);
    std::fflush(stdout);
    while (!holdFile.empty() && !silentSockets.empty() && !std::filesystem::exists(holdFile))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const int fd : silentSockets) ::close(fd);
    return 0;
}

int throughput(const std::string& path, int workers, int requests) {
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < requests; ++i)
                if (hello(path) != Outcome::answered) ++failed;
        });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int total = workers * requests;
    std::printf("requests=%d failed=%d seconds=%.3f per_second=%.0f\n", total, failed.load(), seconds, total / seconds);
    return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipe-load echo-server|clients|throughput SOCKET [options]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "echo-server") return echoServer(path);
    if (mode == "clients")
        return clients(path, std::atoi(option(argc, argv, "--hello", "100")), std::atoi(option(argc, argv, "--silent", "0")),
                       option(argc, argv, "--hold-file", ""));
    if (mode == "throughput")
        return throughput(path, std::atoi(option(argc, argv, "--workers", "4")), std::atoi(option(argc, argv, "--requests", "500")));
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
