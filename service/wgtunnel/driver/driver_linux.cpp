// The driver on Linux: one wireguard-go process per adapter, owned by the process that
// created the adapter.
//
// wireguard-go runs in the foreground in a mount namespace of its own where the folder
// "run" of the service's data folder is mounted over /run, so its control socket lands in
// <data folder>/run/wireguard/<name>.sock — private to this service and this network
// namespace (the shared /var/run/wireguard would let two tunnels of one name in two network
// namespaces collide). The adapter is configured and read through that socket; its link
// state through rtnetlink. The interface LUID is the interface index. Destroying the
// creating adapter ends the process and the kernel removes the interface with it; if the
// creating process dies, wireguard-go gets SIGTERM (see sys/child_process.h).
//
// Environment: HALVEX_WIREGUARD_GO names the program (default "wireguard-go" on PATH).

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sys/child_process.h"
#include "sys/paths.h"
#include "sys/posix_error_linux.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/driver/uapi.h"
#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/tunnel_mark.h"

namespace halvex::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kExchangeLimit = 5s;

std::string runtimeDir() { return sys::joinPath(sys::dataDir(), "run"); }
std::string socketPath(const std::string& name) { return runtimeDir() + "/wireguard/" + name + ".sock"; }

// Errors of this driver keep the system's words but no number: an errno must not pass for a
// Windows error number, which is what the tunnel service reports an OS code as.
Error plainError(const std::string& what, int err) { return Error(sys::posixError(what, err).message()); }
Error plain(const Error& e) { return Error(e.message()); }

std::uint64_t nowAsFiletime() {
    using namespace std::chrono;
    auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return 116444736000000000ULL + std::uint64_t(since1970 / 100);
}

class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    int get() const { return _fd; }

private:
    int _fd;
};

Result<int> connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Error("the control socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return plainError("open a control socket", errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int e = errno;
        ::close(fd);
        return plainError("reach the tunnel driver at " + path, e);
    }
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kExchangeLimit).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool answers(const std::string& path) {
    Result<int> fd = connectTo(path);
    if (fd) ::close(*fd);
    return fd.ok();
}

// One request and its answer, which ends with an empty line. The request may hold a private
// key, so no error text here repeats it.
Result<std::string> exchange(const std::string& path, std::string_view request, const std::string& what) {
    Result<int> connected = connectTo(path);
    if (!connected) return Error::prefixed(what, connected.error());
    Fd fd(*connected);
    for (std::size_t done = 0; done < request.size();) {
        ssize_t n = ::send(fd.get(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return plainError(what, errno);
        done += std::size_t(n);
    }
    std::string reply;
    char buffer[4096];
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\n") != 0) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return plainError(what, errno);
        if (n == 0) break;
        reply.append(buffer, std::size_t(n));
    }
    return reply;
}

// Where driver messages go; shared by the driver and its adapters.
struct LogSink {
    std::mutex mutex;
    DriverLogHandler handler;

    void write(DriverLogLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        if (handler) handler(level, nowAsFiletime(), text);
    }
};

class UapiAdapter : public Adapter {
public:
    // An adapter reached through the control socket of `name`; `process` is set when this
    // object created the adapter and owns its driver process.
    UapiAdapter(std::string name, int ifindex, std::shared_ptr<rtnl::Netlink> netlink,
                std::unique_ptr<sys::ChildProcess> process = nullptr, std::shared_ptr<LogSink> log = nullptr)
        : _name(std::move(name)), _ifindex(ifindex), _netlink(std::move(netlink)), _process(std::move(process)),
          _log(std::move(log)) {}

    ~UapiAdapter() override {
        if (!_process) return;
        _process->stop();
        if (_reader.joinable()) _reader.join();
        std::error_code ignored;
        fs::remove(socketPath(_name), ignored);
    }

    // Forwards the process's output lines to the log while logging is on; the last lines are
    // kept for the error text of a start that fails.
    void startReader() {
        _reader = std::thread([this] {
            while (auto line = _process->readLine()) {
                if (line->empty()) continue;
                {
                    std::lock_guard lock(_linesMutex);
                    _lastLines.push_back(*line);
                    if (_lastLines.size() > 3) _lastLines.pop_front();
                }
                if (_logging && _log)
                    _log->write(line->rfind("ERROR", 0) == 0 ? DriverLogLevel::error : DriverLogLevel::info, *line);
            }
        });
    }

    // Waits until the control socket answers, the process ends or the time is up.
    Status waitUntilReady() {
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (true) {
            if (answers(socketPath(_name))) return {};
            if (auto status = _process->waitFor(10ms)) {
                if (_reader.joinable()) _reader.join();
                std::string text = "wireguard-go ended at start (" + sys::describeWaitStatus(*status) + ")";
                std::lock_guard lock(_linesMutex);
                if (!_lastLines.empty()) text += ": " + _lastLines.back();
                return Error(text);
            }
            if (std::chrono::steady_clock::now() > deadline) return Error("wireguard-go did not open its control socket in time");
        }
    }

    void setIfindex(int ifindex) { _ifindex = ifindex; }

    std::uint64_t luid() const override { return std::uint64_t(_ifindex); }

    Status setLogging(bool on) override {
        _logging = on;
        return {};
    }

    Status setConfiguration(const InterfaceConfig& config) override {
        Result<std::string> reply =
            exchange(socketPath(_name), uapi::setRequest(config, kTunnelPacketMark), "configure the tunnel driver");
        if (!reply) return reply.error();
        return uapi::checkErrno(*reply, "configuring the tunnel driver");
    }

    Result<InterfaceConfig> configuration() override {
        Result<std::string> reply = exchange(socketPath(_name), uapi::kGetRequest, "read the tunnel driver");
        if (!reply) return reply.error();
        return uapi::parseGet(*reply);
    }

    Status setState(AdapterState state) override {
        Status s = _netlink->setLinkUp(_ifindex, state == AdapterState::up);
        return s ? Status{plain(*s)} : Status{};
    }

    Result<AdapterState> state() override {
        Result<rtnl::Link> link = _netlink->link(_ifindex);
        if (!link) return plain(link.error());
        return link->up ? AdapterState::up : AdapterState::down;
    }

private:
    const std::string _name;
    int _ifindex;
    std::shared_ptr<rtnl::Netlink> _netlink;
    std::unique_ptr<sys::ChildProcess> _process;
    std::shared_ptr<LogSink> _log;
    std::atomic<bool> _logging = false;
    std::thread _reader;
    std::mutex _linesMutex;
    std::deque<std::string> _lastLines;
};

Status makePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return plainError("create " + path, errno);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return plainError("read " + path, errno);
    if (!S_ISDIR(st.st_mode)) return Error(path + " is not a folder");
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (::chmod(path.c_str(), 0700) != 0) return plainError("protect " + path, errno);
    }
    return {};
}

class WireGuardGoDriver : public Driver {
public:
    Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name, const std::string& /*tunnelType*/,
                                                   const std::optional<AdapterGuid>& /*requestedGuid*/) override {
        Result<std::shared_ptr<rtnl::Netlink>> netlink = openNetlink();
        if (!netlink) return plain(netlink.error());
        if (auto err = makePrivateDir(runtimeDir())) return *err;
        if (auto err = makePrivateDir(runtimeDir() + "/wireguard")) return *err;
        const std::string socket = socketPath(name);
        if (answers(socket)) return Error("a tunnel named " + name + " is already running");
        std::error_code ignored;
        fs::remove(socket, ignored);  // left by a driver that was killed

        const char* program = std::getenv("HALVEX_WIREGUARD_GO");
        sys::ChildOptions options;
        options.argv = {program && *program ? program : "wireguard-go", "-f", name};
        options.environment = {"LOG_LEVEL=verbose", "WG_PROCESS_FOREGROUND=1"};
        options.privateRunDir = runtimeDir();
        Result<std::unique_ptr<sys::ChildProcess>> process = sys::ChildProcess::start(options);
        if (!process) return plain(process.error());

        auto adapter = std::make_unique<UapiAdapter>(name, 0, *netlink, std::move(*process), _log);
        adapter->startReader();
        if (auto err = adapter->waitUntilReady()) return *err;
        Result<rtnl::Link> link = (*netlink)->linkByName(name);
        if (!link) return plain(link.error());
        adapter->setIfindex(link->ifindex);
        return std::unique_ptr<Adapter>(std::move(adapter));
    }

    Result<std::unique_ptr<Adapter>> openAdapter(const std::string& name) override {
        Result<int> reachable = connectTo(socketPath(name));
        if (!reachable) return reachable.error();
        ::close(*reachable);
        Result<std::shared_ptr<rtnl::Netlink>> netlink = openNetlink();
        if (!netlink) return plain(netlink.error());
        Result<rtnl::Link> link = (*netlink)->linkByName(name);
        if (!link) return plain(link.error());
        return std::unique_ptr<Adapter>(std::make_unique<UapiAdapter>(name, link->ifindex, *netlink));
    }

    Result<std::uint32_t> runningVersion() override {
        return Error("wireguard-go has no driver version number");
    }

    void setLogHandler(DriverLogHandler handler) override {
        std::lock_guard lock(_log->mutex);
        _log->handler = std::move(handler);
    }

    Status deleteDriver() override { return {}; }  // nothing is installed

private:
    static Result<std::shared_ptr<rtnl::Netlink>> openNetlink() {
        Result<std::unique_ptr<rtnl::Netlink>> netlink = rtnl::Netlink::open();
        if (!netlink) return netlink.error();
        return std::shared_ptr<rtnl::Netlink>(std::move(*netlink));
    }

    std::shared_ptr<LogSink> _log = std::make_shared<LogSink>();
};

}  // namespace

std::shared_ptr<Driver> systemDriver() {
    static std::shared_ptr<Driver> driver = std::make_shared<WireGuardGoDriver>();
    return driver;
}

}  // namespace halvex::tunnel
