/*
 * Turns address and prefix text into byte values and back, and answers range questions from those
 * bytes. IpAddress::parse picks the IPv4 or IPv6 reader by looking for a colon; the reader returns
 * bytes or fills in a reason, which parse wraps in the error text. Prefix parsing splits off the
 * length, hands the rest to the address parser and then checks the length against the family.
 * Comparison and containment rely on IPv4 values leaving their last twelve bytes zero.
 */
#include "service/net/ip.h"

#include <algorithm>
#include <optional>

namespace halvex::net {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict dotted decimal; the reason is left empty on success.
std::optional<std::array<std::uint8_t, 4>> parse4(std::string_view s, std::string& reason) {
    std::array<std::uint8_t, 4> out{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != '.') {
                reason = "IPv4 address needs four parts";
                return std::nullopt;
            }
            ++pos;
        }
        std::size_t start = pos;
        int value = 0;
        // Stops after four digits, one more than is valid, so that an overlong part is noticed
        // below while `value` stays at most 9999 and cannot overflow.
        while (pos < s.size() && isDigit(s[pos]) && pos - start < 4) {
            value = value * 10 + (s[pos] - '0');
            ++pos;
        }
        std::size_t len = pos - start;
        if (len == 0) {
            reason = "empty or non-decimal IPv4 part";
            return std::nullopt;
        }
        if (len > 1 && s[start] == '0') {
            reason = "IPv4 part with a leading zero";
            return std::nullopt;
        }
        if (len > 3 || value > 255) {
            reason = "IPv4 part above 255";
            return std::nullopt;
        }
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != s.size()) {
        reason = "unexpected text after the IPv4 address";
        return std::nullopt;
    }
    return out;
}

// Collects groups from left to right and remembers where "::" stood; the gap is opened only at the
// end, when the number of groups after it is known. The text must give eight groups without "::"
// and at most seven with it.
std::optional<std::array<std::uint8_t, 16>> parse6(std::string_view s, std::string& reason) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;          // groups written so far
    int ellipsis = -1;      // group index where "::" stands
    std::size_t pos = 0;

    if (s.starts_with("::")) {
        ellipsis = 0;
        pos = 2;
        // With more text after the two colons, as in ":::", the loop goes on at index 2 and
        // refuses the empty group there.
        if (pos == s.size()) return std::array<std::uint8_t, 16>{};
    } else if (s.starts_with(":")) {
        reason = "IPv6 address starts with a single colon";
        return std::nullopt;
    }

    while (pos < s.size()) {
        // Checked before another group is stored, so `groups` is not written past index 7.
        if (count == 8) {
            reason = "IPv6 address has too many groups";
            return std::nullopt;
        }
        // A dotted IPv4 tail fills the last two groups.
        std::size_t end = s.find_first_of(":", pos);
        std::string_view field = s.substr(pos, end == std::string_view::npos ? s.size() - pos : end - pos);
        if (field.find('.') != std::string_view::npos) {
            // The dotted tail must be the last field and needs two free slots, so at most six
            // groups may stand before it.
            if (end != std::string_view::npos || count > 6) {
                reason = "misplaced IPv4 part in IPv6 address";
                return std::nullopt;
            }
            std::string sub;
            auto v4 = parse4(field, sub);
            if (!v4) {
                reason = "bad IPv4 part in IPv6 address: " + sub;
                return std::nullopt;
            }
            groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            pos = s.size();
            break;
        }
        if (field.empty() || field.size() > 4) {
            reason = field.empty() ? "empty IPv6 group" : "IPv6 group longer than four digits";
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : field) {
            int h = hexValue(c);
            if (h < 0) {
                reason = "non-hexadecimal character in IPv6 address";
                return std::nullopt;
            }
            value = value << 4 | static_cast<unsigned>(h);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        pos += field.size();
        if (pos == s.size()) break;
        // pos is at ':'
        ++pos;
        if (pos < s.size() && s[pos] == ':') {
            if (ellipsis >= 0) {
                reason = "IPv6 address has more than one \"::\"";
                return std::nullopt;
            }
            // Groups stored from here on belong after the gap: for "1::2:3" this is 1.
            ellipsis = count;
            ++pos;
            if (pos == s.size()) break;
        } else if (pos == s.size()) {
            reason = "IPv6 address ends with a single colon";
            return std::nullopt;
        }
    }

    if (ellipsis >= 0) {
        if (count == 8) {
            reason = "\"::\" stands for no group";
            return std::nullopt;
        }
        int fill = 8 - count;
        // Moves the groups after the gap to the end and zeroes the gap. For "1::2:3" count is 3
        // and fill is 5: indexes 1 and 2 go to 6 and 7, then 1 to 5 become zero. The ranges
        // overlap when the gap is small, so the copy runs from the back.
        std::copy_backward(groups.begin() + ellipsis, groups.begin() + count, groups.begin() + 8);
        std::fill(groups.begin() + ellipsis, groups.begin() + ellipsis + fill, 0);
    } else if (count != 8) {
        reason = "IPv6 address has too few groups";
        return std::nullopt;
    }

    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return out;
}

// An IPv4-mapped address has ten zero bytes, then ff ff, and carries the IPv4 address in bytes 12
// to 15.
bool hasMappedPrefix(const std::array<std::uint8_t, 16>& b) {
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
    return b[10] == 0xff && b[11] == 0xff;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out += '"';
    return out;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v4(std::array<std::uint8_t, 4>{a, b, c, d});
}

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) {
    IpAddress ip;
    ip._family = Family::v4;
    // The other twelve bytes keep their zeros, so the defaulted comparison of two IPv4 values
    // depends on the address alone.
    std::copy(bytes.begin(), bytes.end(), ip._bytes.begin());
    return ip;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress ip;
    ip._family = Family::v6;
    ip._bytes = bytes;
    return ip;
}

Result<IpAddress> IpAddress::parse(std::string_view text) {
    std::string reason;
    if (text.empty()) {
        reason = "empty text";
    } else if (text.find('%') != std::string_view::npos) {
        reason = "zones are not supported";
    } else if (text.find(':') != std::string_view::npos) {
        if (auto b = parse6(text, reason)) return v6(*b);
    } else {
        if (auto b = parse4(text, reason)) return v4(*b);
    }
    return Error("invalid IP address " + quoted(text) + ": " + reason);
}

bool IpAddress::is4In6() const { return is6() && hasMappedPrefix(_bytes); }

IpAddress IpAddress::unmap() const {
    if (!is4In6()) return *this;
    return v4(_bytes[12], _bytes[13], _bytes[14], _bytes[15]);
}

std::array<std::uint8_t, 4> IpAddress::bytes4() const {
    if (!is4()) return {};
    return {_bytes[0], _bytes[1], _bytes[2], _bytes[3]};
}

bool IpAddress::isUnspecified() const {
    int n = bitLength() / 8;
    return std::all_of(_bytes.begin(), _bytes.begin() + n, [](std::uint8_t b) { return b == 0; });
}

bool IpAddress::isLoopback() const {
    if (is4()) return _bytes[0] == 127;
    for (int i = 0; i < 15; ++i)
        if (_bytes[i] != 0) return false;
    return _bytes[15] == 1;
}

bool IpAddress::isLinkLocalUnicast() const {
    if (is4()) return _bytes[0] == 169 && _bytes[1] == 254;
    // The ten prefix bits are the first byte and the top two of the second, so fe80 to febf match
    // and fec0 does not.
    return _bytes[0] == 0xfe && (_bytes[1] & 0xc0) == 0x80;
}

bool IpAddress::isMulticast() const {
    if (is4()) return (_bytes[0] & 0xf0) == 224;
    return _bytes[0] == 0xff;
}

bool IpAddress::isPrivate() const {
    if (is4()) {
        // The upper four bits of the second byte must be 0001, which gives 172.16 to 172.31.
        return _bytes[0] == 10 || (_bytes[0] == 172 && (_bytes[1] & 0xf0) == 16) ||
               (_bytes[0] == 192 && _bytes[1] == 168);
    }
    return (_bytes[0] & 0xfe) == 0xfc;
}

std::string IpAddress::toString() const {
    static const char* hex = "0123456789abcdef";
    auto dotted = [](const std::uint8_t* b) {
        std::string s;
        for (int i = 0; i < 4; ++i) {
            if (i) s += '.';
            s += std::to_string(b[i]);
        }
        return s;
    };
    if (is4()) return dotted(_bytes.data());
    if (is4In6()) return "::ffff:" + dotted(_bytes.data() + 12);

    std::array<unsigned, 8> g{};
    for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(_bytes[2 * i] << 8 | _bytes[2 * i + 1]);

    // The longest run of two or more zero groups; the first one on a tie.
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // The strict comparison keeps the first of equal runs: in 2001:db8:0:0:1:0:0:1 the runs at
        // 2 and 5 both have length 2, and the one at 2 stays.
        if (j - i > bestLen && j - i >= 2) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }

    std::string s;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            s += "::";
            // Skips the shortened groups; the loop's own ++i makes up for the -1.
            i += bestLen - 1;
            continue;
        }
        // No colon is added at the start or after "::", whose second colon already separates.
        if (!s.empty() && s.back() != ':') s += ':';
        unsigned v = g[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (v >> shift) & 0xf;
            // Leading zero digits are dropped but the last digit is written in any case: 0x0db8
            // gives "db8" and 0 gives "0".
            if (nibble || started || shift == 0) {
                s += hex[nibble];
                started = true;
            }
        }
    }
    return s;
}

Result<IpPrefix> IpPrefix::make(IpAddress addr, int bits) {
    if (bits < 0 || bits > addr.bitLength())
        return Error("prefix length " + std::to_string(bits) + " out of range for " + addr.toString());
    return IpPrefix(addr, bits);
}

Result<IpPrefix> IpPrefix::parse(std::string_view text) {
    auto fail = [&](const std::string& reason) -> Result<IpPrefix> {
        return Error("invalid IP prefix " + quoted(text) + ": " + reason);
    };
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return fail("no prefix length");
    std::string_view lenText = text.substr(slash + 1);
    // At most three characters, all decimal digits, so std::stoi below can neither throw nor
    // overflow.
    if (lenText.empty() || lenText.size() > 3 ||
        !std::all_of(lenText.begin(), lenText.end(), isDigit))
        return fail("bad prefix length");
    if (lenText.size() > 1 && lenText[0] == '0') return fail("prefix length with a leading zero");
    int bits = std::stoi(std::string(lenText));

    auto addr = IpAddress::parse(text.substr(0, slash));
    if (!addr) return fail(addr.error().message());
    if (bits > addr->bitLength()) return fail("prefix length out of range");
    return IpPrefix(*addr, bits);
}

IpPrefix IpPrefix::masked() const {
    std::array<std::uint8_t, 16> b = _addr.bytes();
    int total = _addr.bitLength() / 8;
    for (int i = 0; i < total; ++i) {
        int keep = std::clamp(_bits - i * 8, 0, 8);
        b[i] &= static_cast<std::uint8_t>(keep == 0 ? 0 : (0xff << (8 - keep)) & 0xff);
    }
    IpAddress net = _addr.is4() ? IpAddress::v4({b[0], b[1], b[2], b[3]}) : IpAddress::v6(b);
    return IpPrefix(net, _bits);
}

bool IpPrefix::contains(const IpAddress& addr) const {
    // An IPv4-mapped address counts as IPv6 here, so an IPv4 prefix does not contain it unless the
    // caller unmaps it first. Equal families also keep `_bits` within the length of `addr`, which
    // the private constructor does not check.
    if (addr.family() != family()) return false;
    auto probe = IpPrefix(addr, _bits).masked();
    return probe.address() == masked().address();
}

std::string IpPrefix::toString() const { return _addr.toString() + "/" + std::to_string(_bits); }

}  // namespace halvex::net
