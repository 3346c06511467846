/*
 * Turns a 1601-based handshake time into Unix milliseconds; early values give 0, so the unsigned
 * subtraction cannot wrap.
 */
#include "service/wgtunnel/driver/driver.h"

namespace halvex::tunnel {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

std::uint64_t handshakeUnixMs(std::uint64_t filetime) {
    if (filetime <= kUnixEpochAsFiletime) return 0;
    return (filetime - kUnixEpochAsFiletime) / 10000;
}

}  // namespace halvex::tunnel
