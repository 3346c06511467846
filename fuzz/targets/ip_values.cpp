// IP addresses and prefixes from request fields and configuration files. What parses
// prints as a text that parses back to the same value.
#include "fuzz/fuzz_target.h"
#include "service/net/ip.h"

#include <string_view>

using namespace halvex::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto address = IpAddress::parse(text); address.ok()) {
        const auto again = IpAddress::parse(address->toString());
        FUZZ_CHECK(again.ok() && *again == *address);
    }
    if (const auto prefix = IpPrefix::parse(text); prefix.ok()) {
        const auto again = IpPrefix::parse(prefix->toString());
        FUZZ_CHECK(again.ok() && *again == *prefix);
        FUZZ_CHECK(prefix->masked().isMasked());
        FUZZ_CHECK(prefix->masked().contains(prefix->address()));
    }
    return 0;
}
