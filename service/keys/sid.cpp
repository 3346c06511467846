/*
 * Converts SIDs between text and their numeric parts. Parsing splits the text at the dashes,
 * checks the number of parts and passes each number to a strict parser with its own upper limit;
 * printing gives one spelling per value, so different accepted spellings of a SID print alike. The
 * number parsers set their output only on success, which lets a caller try one after the other on
 * the same variable.
 */
#include "service/keys/sid.h"

#include <cstdio>

namespace halvex::keys {
namespace {

bool parseDecimal(std::string_view s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests v * 10 + digit > max without overflowing. With max 255 and v 25, digit 5 gives a
        // limit of 25 and passes, while digit 6 gives 24 and is refused.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool parseHexAuthority(std::string_view s, std::uint64_t& out) {
    // Exactly twelve digits follow the prefix, 48 bits in all, so the value needs no range check.
    if (s.size() != 14 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    std::uint64_t v = 0;
    for (char c : s.substr(2)) {
        int h = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (h < 0) return false;
        v = v << 4 | static_cast<std::uint64_t>(h);
    }
    out = v;
    return true;
}

}  // namespace

std::string Sid::toString() const {
    std::string s = "S-" + std::to_string(revision) + "-";
    // 4294967295 is still printed in decimal; 4294967296 becomes 0x000100000000.
    if (authority >= (std::uint64_t{1} << 32)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%012llX", static_cast<unsigned long long>(authority));
        s += buf;
    } else {
        s += std::to_string(authority);
    }
    for (std::uint32_t sub : subAuthorities) {
        s += '-';
        s += std::to_string(sub);
    }
    return s;
}

Result<Sid> parseSid(std::string_view text) {
    auto bad = [&] { return Error("invalid SID \"" + std::string(text) + "\""); };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = text.find('-', start);
        // Doubled or trailing dashes give empty parts, which the number parsers refuse: "S-1-5-"
        // has four parts but fails on the last.
        parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // "S", revision, authority, 1..15 sub-authorities.
    if (parts.size() < 4 || parts.size() > 18 || parts[0] != "S") return bad();

    Sid sid;
    std::uint64_t v = 0;
    if (!parseDecimal(parts[1], 255, v) || v != 1) return bad();
    sid.revision = static_cast<std::uint8_t>(v);
    if (!parseDecimal(parts[2], (std::uint64_t{1} << 48) - 1, v) && !parseHexAuthority(parts[2], v)) return bad();
    sid.authority = v;
    for (std::size_t i = 3; i < parts.size(); ++i) {
        if (!parseDecimal(parts[i], 0xffffffffu, v)) return bad();
        sid.subAuthorities.push_back(static_cast<std::uint32_t>(v));
    }
    return sid;
}

std::string linuxUserSid(std::uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

}  // namespace halvex::keys
