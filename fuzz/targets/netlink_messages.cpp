// The routing netlink readers: they read what the kernel answers and announces. The bytes
// are the kernel's, but a reader that trusts a length it did not check reads past the
// buffer on the first odd message, so each reader is held to any bytes.
#include "fuzz/fuzz_target.h"
#include "service/wgtunnel/netlink/messages.h"

#include <cstring>
#include <vector>

using namespace halvex::tunnel::rtnl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The socket's buffer is aligned for the netlink header; so is this copy.
    std::vector<std::uint32_t> aligned((size + 3) / 4);
    std::memcpy(aligned.data(), data, size);
    const std::span<const std::uint8_t> datagram(reinterpret_cast<const std::uint8_t*>(aligned.data()), size);
    messages::forEach(datagram, [](const void* message) {
        (void)messages::header(message);
        if (auto route = messages::route(message)) FUZZ_CHECK(route->destination.bits() <= 128);
        if (auto address = messages::address(message)) FUZZ_CHECK(address->prefix.bits() <= 128);
        (void)messages::link(message);
        (void)messages::rule(message);
        (void)messages::error(message, "read");
    });
    return 0;
}
