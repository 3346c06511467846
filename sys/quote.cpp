/*
 * Turns any byte string into a quoted form for messages. Both public functions walk the text with
 * decode, which tells whole UTF-8 characters from stray bytes, and printable, which picks out
 * characters that need an escape. backquoted hands the whole text to quoted at the first character
 * it cannot show as it is.
 */
#include "sys/quote.h"

#include <cstdint>
#include <cstdio>

namespace halvex::sys {
namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and its length, or length 0
// for a byte that does not start a valid sequence.
std::pair<char32_t, std::size_t> decode(const std::string& s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return {c, 1};
    // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a character,
    // so anything from 0x80 up to 0xC1 gets length 0.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > s.size()) return {0, 0};
    // The mask keeps the payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The bytes C3 A9
    // give 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t r = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        r = (r << 6) | (byte(i + k) & 0x3F);
    }
    bool overlong = (length == 3 && r < 0x800) || (length == 4 && r < 0x10000);
    if (overlong || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
    return {r, length};
}

bool printable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r < 0xA0) return false;  // C1 controls
    if (r == 0xAD || r == 0xFEFF || (r >= 0x2028 && r <= 0x2029) || (r >= 0x200B && r <= 0x200F)) return false;
    // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
    return true;
}

std::string hex(const char* format, std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto [r, length] = decode(text, i);
        if (length == 0) {
            out += hex("\\x%02x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (r) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (printable(r))
                out.append(text, i, length);
            else if (r < 0x20 || r == 0x7F)
                out += hex("\\x%02x", r);
            else if (r < 0x10000)
                out += hex("\\u%04x", r);
            else
                out += hex("\\U%08x", r);
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string backquoted(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        auto [r, length] = decode(text, i);
        if (length == 0 || r == '`' || (r != '\t' && !printable(r)) || r == 0xFEFF) return quoted(text);
        i += length;
    }
    return "`" + text + "`";
}

}  // namespace halvex::sys
