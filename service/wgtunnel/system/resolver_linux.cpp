// Endpoint names through the system resolver (getaddrinfo), with a time limit: the lookup
// runs on a thread of its own, which is left to finish by itself when the limit passes.

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "service/wgtunnel/system/linux_seams.h"

namespace halvex::tunnel {
namespace {

// State shared by resolve() and its detached thread through a shared_ptr, so whichever side
// finishes last frees it. The mutex guards both finished and result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // A placeholder, since a Result holds either a value or an error. It is read only after
    // finished is set, by which time the real outcome has replaced it.
    Result<std::vector<net::IpAddress>> result = Error("");
};

Result<std::vector<net::IpAddress>> lookUp(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return Error("unable to resolve " + host + ": " + ::gai_strerror(rc));
    std::vector<net::IpAddress> addresses;
    for (addrinfo* a = list; a; a = a->ai_next) {
        net::IpAddress address;
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            std::array<std::uint8_t, 4> b{};
            std::memcpy(b.data(), &in->sin_addr, 4);
            address = net::IpAddress::v4(b);
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::array<std::uint8_t, 16> b{};
            std::memcpy(b.data(), &in6->sin6_addr, 16);
            address = net::IpAddress::v6(b);
        } else {
            continue;
        }
        // Keeps the first occurrence and the resolver's order: A, B, A gives A, B.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) return Error("unable to resolve " + host + ": no addresses");
    return addresses;
}

class SystemResolver : public HostResolver {
public:
    explicit SystemResolver(std::chrono::milliseconds limit) : _limit(limit) {}

    Result<std::vector<net::IpAddress>> resolve(const std::string& host) override {
        auto lookup = std::make_shared<Lookup>();
        // The thread can outlive this call, so it captures its own copies of the pointer and the
        // host name, no references.
        std::thread([lookup, host] {
            auto result = lookUp(host);
            // Locked only after the lookup. Held during it, the mutex would keep wait_for from
            // returning at the limit.
            std::lock_guard lock(lookup->mutex);
            lookup->result = std::move(result);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
        std::unique_lock lock(lookup->mutex);
        // The predicate covers a lookup that finished before the wait began, as well as spurious
        // wake-ups.
        if (!lookup->done.wait_for(lock, _limit, [&] { return lookup->finished; }))
            return Error("unable to resolve " + host + ": the resolver did not answer in time");
        return lookup->result;
    }

private:
    const std::chrono::milliseconds _limit;
};

}  // namespace

std::shared_ptr<HostResolver> makeSystemHostResolver() { return makeSystemResolver(); }

std::shared_ptr<HostResolver> makeSystemResolver(std::chrono::milliseconds limit) {
    return std::make_shared<SystemResolver>(limit);
}

}  // namespace halvex::tunnel
