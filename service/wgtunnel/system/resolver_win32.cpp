// Endpoint names through the system resolver, with a time limit.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "sys/win32_text.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

// Bounds how long resolve() waits, not the lookup itself, which keeps running on its thread.
constexpr auto kResolveLimit = std::chrono::seconds(10);

// Treats every family other than AF_INET as IPv6, so callers must filter first, as lookUp() does.
net::IpAddress fromSockaddr(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in->sin_addr, 4);
        return net::IpAddress::v4(bytes);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    return net::IpAddress::v6(bytes);
}

// Without the error number: a name that does not resolve ends the tunnel with its own code,
// not as an operating-system failure.
Error resolveError(const std::string& host, int code) {
    return Error("unable to resolve " + host + ": " + sys::systemMessage(static_cast<DWORD>(code)));
}

Result<std::vector<net::IpAddress>> lookUp(const std::string& host) {
    WSADATA wsa{};
    // WSAStartup returns its error directly. Winsock counts successful calls, so each one here is
    // paired with a WSACleanup on both later exits, and other users of Winsock in the process are
    // not disturbed. A failed start needs no cleanup.
    if (int err = WSAStartup(MAKEWORD(2, 2), &wsa)) return resolveError(host, err);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* found = nullptr;
    int err = GetAddrInfoW(sys::toWide(host).c_str(), nullptr, &hints, &found);
    if (err != 0) {
        WSACleanup();
        return resolveError(host, err);
    }
    std::vector<net::IpAddress> addresses;
    for (ADDRINFOW* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        net::IpAddress address = fromSockaddr(a->ai_addr);
        // A linear search keeps the resolver's order, with the first of any equal addresses
        // staying in place.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    // The list belongs to Winsock and is freed before the cleanup that may unload it.
    FreeAddrInfoW(found);
    WSACleanup();
    return addresses;
}

class WinsockResolver final : public HostResolver {
public:
    Result<std::vector<net::IpAddress>> resolve(const std::string& host) override {
        // The lookup runs on its own thread, which is left behind when it hangs.
        auto task = std::make_shared<std::packaged_task<Result<std::vector<net::IpAddress>>()>>([host] { return lookUp(host); });
        auto result = task->get_future();
        // The thread shares ownership of the task, so the task survives a resolve() that has given
        // up. A future from a packaged_task does not block in its destructor, unlike one from
        // std::async, so the timeout path returns at once.
        std::thread([task] { (*task)(); }).detach();
        if (result.wait_for(kResolveLimit) != std::future_status::ready)
            return Error("unable to resolve " + host + ": the resolver did not answer in time");
        // Ready by now, so get() does not block. It would rethrow an exception that escaped
        // lookUp().
        return result.get();
    }
};

}  // namespace

std::unique_ptr<HostResolver> makeWinsockResolver() { return std::make_unique<WinsockResolver>(); }

std::shared_ptr<HostResolver> makeSystemHostResolver() { return makeWinsockResolver(); }

}  // namespace halvex::tunnel
