#pragma once
// Security identifiers in their string form "S-R-I-S-S…" (revision, identifier authority,
// up to 15 sub-authorities). Windows users look like S-1-5-21-…; on Linux a user is
// S-1-22-1-<uid>. Parsing is pure code so the same rules hold on every system.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace halvex::keys {

struct Sid {
    std::uint8_t revision = 1;
    std::uint64_t authority = 0;  // 48 bits
    std::vector<std::uint32_t> subAuthorities;

    // The canonical string form: decimal parts; an authority of 2^32 or more in
    // hexadecimal ("0x" and twelve upper-case digits), as Windows prints it.
    std::string toString() const;
    bool operator==(const Sid&) const = default;
};

// Accepts revision 1, an authority in decimal (below 2^48) or as "0x" with twelve hex
// digits, and 1 to 15 decimal sub-authorities below 2^32. No leading zeros, signs or
// blanks. Error text: `invalid SID "<text>"`.
Result<Sid> parseSid(std::string_view text);

// S-1-22-1-<uid>, the SID of a Linux user.
std::string linuxUserSid(std::uint32_t uid);

}  // namespace halvex::keys
