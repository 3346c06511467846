#include "wg_key.h"

namespace halvex::demo {
namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool isWireGuardKey(std::string_view text) {
    // 32 bytes encode to 43 significant characters (258 bits, the last 2 unused) and one pad.
    if (text.size() != 44 || text[43] != '=') return false;
    for (std::size_t i = 0; i < 43; ++i)
        if (base64Value(text[i]) < 0) return false;
    return (base64Value(text[42]) & 0x3) == 0;
}

}  // namespace halvex::demo
