/*
 * Runs programs for tests through the shared sys::ChildProcess and reshapes its results: a failed
 * start becomes a test failure, and a raw wait status becomes a plain exit code. Objects are made
 * by start, so the other methods can rely on _process being set. Apart from that it answers facts
 * about the test process itself and exchanges raw bytes with a loopback port.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "child_process.h"

namespace halvex::demo::test {
namespace {

long msLeft(std::chrono::steady_clock::time_point deadline) {
    // Stops at zero because poll takes a negative time-out as "wait without end".
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

int processId() { return static_cast<int>(getpid()); }

// The environment variable wins when set. Otherwise build/tests/some-test leads to build/bin.
std::filesystem::path programDir() {
    if (const char* dir = std::getenv("HALVEX_BIN_DIR")) return dir;
    // Run by hand: the test program sits in tests/, the programs in bin/.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    sys::ChildOptions options;
    options.argv = argv;
    // Separate pipes let readLine and readError each see one stream, unmixed.
    options.streams = sys::ChildStreams::separate;
    auto started = sys::ChildProcess::start(options);
    if (!started) {
        ADD_FAILURE() << "cannot start " << argv.at(0) << ": " << started.error().message();
        return nullptr;
    }
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->_process = std::move(*started);
    return child;
}

// No grace: what a test leaves running is not waited for.
ChildProcess::~ChildProcess() { _process->stop(std::chrono::milliseconds(0)); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) { return _process->readLine(limit); }

std::string ChildProcess::readError(std::chrono::milliseconds limit) { return _process->readErrors(limit); }

namespace {

std::optional<int> exitStatus(std::optional<int> waitStatus) {
    // A program ended by a signal has a wait status but no exit code, so it answers none, as a
    // time-out does.
    if (waitStatus && WIFEXITED(*waitStatus)) return WEXITSTATUS(*waitStatus);
    return std::nullopt;
}

}  // namespace

// A program that does not end within `limit` is killed and counts as not ended.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds limit) { return exitStatus(_process->stop(limit)); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) { return exitStatus(_process->waitFor(limit)); }

std::string exchangeRaw(int port, const std::string& bytes, std::chrono::milliseconds limit) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
        // whole test program.
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Tells the server that no more input follows, so a request shorter than it announced ends
        // here while the answer can still be read.
        shutdown(fd, SHUT_WR);
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The deadline is set once before the loop, so a server that trickles bytes cannot
            // stretch the wait.
            if (poll(&p, 1, static_cast<int>(msLeft(deadline))) <= 0) break;
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

}  // namespace halvex::demo::test
