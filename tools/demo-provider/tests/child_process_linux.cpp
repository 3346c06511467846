#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace halvex::demo::test {
namespace {

long msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

int processId() { return static_cast<int>(getpid()); }

std::filesystem::path programDir() {
    if (const char* dir = std::getenv("HALVEX_BIN_DIR")) return dir;
    // Run by hand: the test program sits in tests/, the programs in bin/.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    int rc = posix_spawn(&child->_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    child->_out = out[0];
    child->_err = err[0];
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        child->_ended = true;
        return nullptr;
    }
    return child;
}

ChildProcess::~ChildProcess() {
    if (!_ended && _pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) close(_out);
    if (_err >= 0) close(_err);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto nl = _pending.find('\n'); nl != std::string::npos) {
            std::string line = _pending.substr(0, nl);
            _pending.erase(0, nl + 1);
            return line;
        }
        pollfd p{_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(msLeft(deadline))) <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t n = read(_out, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        _pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readError(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        pollfd p{_err, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(msLeft(deadline))) <= 0) return text;
        char buffer[4096];
        ssize_t n = read(_err, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds limit) {
    if (!_ended) kill(_pid, SIGTERM);
    return wait(limit);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (!_ended) {
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _ended = true;
            break;
        }
        if (msLeft(deadline) == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

std::string exchangeRaw(int port, const std::string& bytes, std::chrono::milliseconds limit) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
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
