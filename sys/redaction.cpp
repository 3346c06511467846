/*
 * Replaces secrets and personal data in a text by markers, and cuts a long text down to its newest
 * lines. Redactor::apply first replaces the known secrets, longest first, then passes the text
 * through the functions of kRules in table order. Each step reads the whole output of the step
 * before it, so a later rule may meet markers already written. Most shape rules share replaceRuns
 * and supply a character class and a judge; the others scan for a word or folder name themselves.
 * keepNewestLines works apart from all this.
 */
#include "sys/redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace halvex::redact {
namespace {

// ASCII only, and independent of the locale: the bytes of a non-ASCII UTF-8 character belong to
// none of these classes, so they end a run and count as a word boundary.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isDigit(c) || isLetter(c); }
bool isWord(char c) { return isAlnum(c) || c == '_'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBase64(char c) { return isAlnum(c) || c == '+' || c == '/'; }
bool isTokenChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A part of the text to replace, and by what.
struct Hit {
    // Both offsets count from the start of the whole text, not of the run, and `end` is one past
    // the last character.
    std::size_t begin;
    std::size_t end;
    std::string_view marker;
};

// Replaces each maximal run of characters that `inRun` accepts where `judge(text, begin,
// end)` finds a hit inside it (the judge may narrow the run, e.g. drop a full stop).
template <typename InRun, typename Judge>
std::string replaceRuns(std::string_view text, InRun inRun, Judge judge) {
    // `copied` is the end of the input already dealt with; text before a hit is only copied when
    // the hit is found. A hit must lie inside its run, and a run yields at most one.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!inRun(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && inRun(text[end])) ++end;
        if (std::optional<Hit> hit = judge(text, i, end)) {
            out.append(text.substr(copied, hit->begin - copied));
            out.append(hit->marker);
            copied = hit->end;
        }
        i = end;
    }
    out.append(text.substr(copied));
    return out;
}

// The run without trailing characters of `chars` (a full stop or colon after an address).
std::size_t trimEnd(std::string_view text, std::size_t begin, std::size_t end, std::string_view chars) {
    while (end > begin && chars.find(text[end - 1]) != std::string_view::npos) --end;
    return end;
}

bool wordBefore(std::string_view text, std::size_t begin) { return begin > 0 && isWord(text[begin - 1]); }
bool wordAfter(std::string_view text, std::size_t end) { return end < text.size() && isWord(text[end]); }

// ---- rule: "Bearer <token>", "Basic <credentials>" ----

std::string bearerRule(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isLetter(text[i]) || wordBefore(text, i)) continue;
        std::size_t wordEnd = i;
        while (wordEnd < text.size() && isLetter(text[wordEnd])) ++wordEnd;
        std::string_view word = text.substr(i, wordEnd - i);
        if (!equalsIgnoringCase(word, "bearer") && !equalsIgnoringCase(word, "basic")) {
            // The loop's own ++i then skips the character at wordEnd, which is no letter and so
            // cannot start a word.
            i = wordEnd;
            continue;
        }
        std::size_t value = wordEnd;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
        if (value == wordEnd) {
            i = wordEnd;
            continue;
        }
        std::size_t valueEnd = value;
        // Takes in both base64 alphabets, padding, and the dots of a web token. The value runs to
        // the first other character, so a full stop right behind it goes as well.
        while (valueEnd < text.size() && (isBase64(text[valueEnd]) || text[valueEnd] == '=' || text[valueEnd] == '-' ||
                                          text[valueEnd] == '_' || text[valueEnd] == '.' || text[valueEnd] == '~'))
            ++valueEnd;
        // A short word after it is prose ("basic setup"), not a credential.
        if (valueEnd - value < 8) {
            // Going back to the end of the word lets the next one be tried: in "basic bearer
            // abcdefgh" the six letters after "basic" fail, then the eight after "bearer" are
            // replaced.
            i = wordEnd;
            continue;
        }
        out.append(text.substr(copied, value - copied));
        out.append(kToken);
        copied = valueEnd;
        i = valueEnd;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- rule: a value after a name that says it is secret ("password": "…", key=…) ----

std::optional<std::string_view> markerForName(std::string_view word) {
    // Separators and case are folded away before the comparison, so "Pre-Shared_Key" and
    // "preSharedKey" both become "presharedkey". The whole name must match; "tokens" is not
    // "token".
    std::string name;
    for (char c : word)
        if (c != '_' && c != '-') name += lower(c);
    // Entries must be lower case without '_' or '-', or the folded name can never equal them.
    static constexpr std::array<std::string_view, 6> keys{"privatekey", "presharedkey", "privkey", "psk",
                                                          "secretkey", "apikey"};
    static constexpr std::array<std::string_view, 9> tokens{
        "token", "accesstoken", "refreshtoken", "idtoken", "authtoken", "authorization", "bearer", "sessionid",
        "cookie"};
    static constexpr std::array<std::string_view, 6> passwords{"password", "passwd", "pwd", "passphrase", "secret",
                                                               "clientsecret"};
    static constexpr std::array<std::string_view, 3> accounts{"username", "loginname", "account"};
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    if (in(keys)) return kKey;
    if (in(tokens)) return kToken;
    if (in(passwords)) return kPassword;
    if (in(accounts)) return kAccount;
    if (name == "email" || name == "mail") return kEmail;
    return std::nullopt;
}

// Tells whether an earlier step already replaced the value at `at`. That offset may equal the
// text's size but not pass it, as substr would throw.
bool isMarkerAt(std::string_view text, std::size_t at) {
    for (std::string_view m : {kKey, kToken, kPassword, kAccount, kEmail, kAddress, kMac, kId, kHome, kUser})
        if (text.substr(at, m.size()) == m) return true;
    return false;
}

// Walks name by name, and for a name known to markerForName replaces just the value: `"psk":
// "ab\"c"` keeps its name, colon and quotes around the marker. On each way out `i` moves forward,
// at least to the end of the name, so the scan ends.
std::string namedValueRule(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isWord(text[i]) || (i > 0 && (isWord(text[i - 1]) || text[i - 1] == '-'))) {
            ++i;
            continue;
        }
        std::size_t wordEnd = i;
        while (wordEnd < text.size() && (isWord(text[wordEnd]) || text[wordEnd] == '-')) ++wordEnd;
        std::optional<std::string_view> marker = markerForName(text.substr(i, wordEnd - i));
        if (!marker) {
            i = wordEnd;
            continue;
        }
        // name, an optional closing quote, spaces, one '=' or ':', spaces, an optional quote.
        std::size_t p = wordEnd;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= text.size() || (text[p] != '=' && text[p] != ':')) {
            i = wordEnd;
            continue;
        }
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        char quote = 0;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) quote = text[p++];
        // A scheme word keeps its place: "Authorization: Bearer [token]".
        for (std::string_view scheme : {"bearer ", "basic "})
            if (equalsIgnoringCase(text.substr(p, scheme.size()), scheme)) p += scheme.size();
        // Put there by bearerRule or as a known secret: it stays, as replacing it could lose the
        // marker that names the value more exactly.
        if (isMarkerAt(text, p)) {
            i = p;
            continue;
        }
        std::size_t value = p;
        std::size_t valueEnd = value;
        if (quote) {
            // A line end also stops the value, so a missing closing quote costs no more than the
            // rest of its line.
            while (valueEnd < text.size() && text[valueEnd] != quote && text[valueEnd] != '\n') {
                // An escaped character is skipped as a pair, so the \" in "ab\"c" does not end the
                // value early.
                if (text[valueEnd] == '\\' && valueEnd + 1 < text.size() && text[valueEnd + 1] != '\n') ++valueEnd;
                ++valueEnd;
            }
            valueEnd = std::min(valueEnd, text.size());
        } else {
            // Without quotes the value ends at a blank or at a character that closes it in a list,
            // query or bracket: "pwd=abc&x=1" loses only "abc".
            static constexpr std::string_view kStops = " \t\r\n,;&)}]\"'<>";
            while (valueEnd < text.size() && kStops.find(text[valueEnd]) == std::string_view::npos) ++valueEnd;
        }
        if (valueEnd == value || isMarkerAt(text, value)) {
            i = std::max(valueEnd, wordEnd);
            continue;
        }
        out.append(text.substr(copied, value - copied));
        out.append(*marker);
        copied = valueEnd;
        i = valueEnd;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- rule: JSON web tokens (three base64url parts, the first an encoded "{") ----

std::string jwtRule(std::string_view text) {
    // Dots belong to the run so that the three parts stay together. "eyJ" is what {" and a letter
    // after it look like in base64url.
    return replaceRuns(
        text, [](char c) { return isTokenChar(c) || c == '.'; },
        [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
            // Searched within the run alone: a search on to the text's end would make the
            // rule's cost grow with the square of the text.
            const std::string_view run = t.substr(0, end);
            for (std::size_t at = run.find("eyJ", begin); at != std::string_view::npos; at = run.find("eyJ", at + 1)) {
                if (at > begin && isTokenChar(t[at - 1])) continue;
                std::string_view candidate = t.substr(at, end - at);
                // "x.eyJhbGciOiJub25lIn0.e30." matches at 2: two dots and 24 characters, the last
                // part being empty. All to the run's end is replaced and "x." stays.
                if (std::count(candidate.begin(), candidate.end(), '.') >= 2 && candidate.size() >= 20)
                    return Hit{at, end, kToken};
            }
            return std::nullopt;
        });
}

// ---- rule: e-mail addresses ----

std::string emailRule(std::string_view text) {
    auto inRun = [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '@'; };
    return replaceRuns(text, inRun, [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
        // A full stop that ends the sentence must go first, or the last domain label would be
        // empty and the address missed.
        end = trimEnd(t, begin, end, ".-");
        std::string_view run = t.substr(begin, end - begin);
        std::size_t at = run.find('@');
        if (at == std::string_view::npos || at == 0 || run.find('@', at + 1) != std::string_view::npos) return std::nullopt;
        std::string_view domain = run.substr(at + 1);
        std::size_t dot = domain.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) return std::nullopt;
        for (char c : domain.substr(dot + 1))
            if (!isLetter(c)) return std::nullopt;
        return Hit{begin, end, kEmail};
    });
}

// ---- rule: GUIDs and UUIDs (8-4-4-4-12 hexadecimal digits) ----

std::string uuidRule(std::string_view text) {
    return replaceRuns(text, [](char c) { return isHex(c) || c == '-'; },
                       [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
                           // 32 digits and 4 dashes make 36. The neighbours are checked because a
                           // run of hexadecimal letters can begin or end in the middle of an
                           // ordinary word.
                           if (end - begin != 36 || wordBefore(t, begin) || wordAfter(t, end)) return std::nullopt;
                           static constexpr std::array<std::size_t, 4> dashes{8, 13, 18, 23};
                           for (std::size_t k = 0; k < 36; ++k) {
                               bool dash = std::find(dashes.begin(), dashes.end(), k) != dashes.end();
                               if (dash != (t[begin + k] == '-')) return std::nullopt;
                           }
                           return Hit{begin, end, kId};
                       });
}

// ---- rule: WireGuard keys (base64 of 32 bytes, or 64 hexadecimal digits) ----

std::string keyRule(std::string_view text) {
    return replaceRuns(text, [](char c) { return isBase64(c) || c == '='; },
                       [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
                           std::string_view run = t.substr(begin, end - begin);
                           // 32 bytes are ten groups of three and two bytes over, so 11 groups of
                           // four characters, the last with one '='. A '=' anywhere earlier rules
                           // the run out.
                           if (run.size() == 44 && run[43] == '=' && run.find('=') == 43) return Hit{begin, end, kKey};
                           if (run.size() == 64 && std::all_of(run.begin(), run.end(), isHex)) return Hit{begin, end, kKey};
                           return std::nullopt;
                       });
}

// ---- rule: long opaque tokens (32 and more letters and digits, of both kinds) ----

std::string longTokenRule(std::string_view text) {
    return replaceRuns(text, isTokenChar, [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
        // Has to run after uuidRule and keyRule: a UUID or a hexadecimal key is usually also a
        // long mix of letters and digits and would get the token marker instead.
        if (end - begin < 32) return std::nullopt;
        std::string_view run = t.substr(begin, end - begin);
        bool letter = std::any_of(run.begin(), run.end(), isLetter);
        bool digit = std::any_of(run.begin(), run.end(), isDigit);
        if (!letter || !digit) return std::nullopt;
        return Hit{begin, end, kToken};
    });
}

// ---- rule: MAC addresses (six hexadecimal pairs, ':' or '-' between them) ----

std::string macRule(std::string_view text) {
    return replaceRuns(text, [](char c) { return isHex(c) || c == ':' || c == '-'; },
                       [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
                           if (end - begin != 17 || wordBefore(t, begin) || wordAfter(t, end)) return std::nullopt;
                           char separator = t[begin + 2];
                           if (separator != ':' && separator != '-') return std::nullopt;
                           for (std::size_t k = 0; k < 17; ++k) {
                               // Separators stand at 2, 5, 8, 11 and 14, and each must equal the
                               // first, so a mix of ':' and '-' is refused.
                               bool sep = k % 3 == 2;
                               if (sep ? t[begin + k] != separator : !isHex(t[begin + k])) return std::nullopt;
                           }
                           return Hit{begin, end, kMac};
                       });
}

// ---- addresses ----

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0, i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < s.size() && isDigit(s[i]) && i - start < 3) value = value * 10 + unsigned(s[i++] - '0');
        // Three digits at most are read, so 999 is the largest value before the test and nothing
        // overflows; a fourth digit, an empty part or more than 255 refuses the text.
        if (i == start || value > 255 || (i < s.size() && isDigit(s[i]))) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

// Loopback, unspecified, the inner class 10/8, the documentation ranges, and multicast,
// reserved and broadcast (224/3, which also covers netmasks like 255.255.255.0).
bool keepIpv4(const std::array<std::uint8_t, 4>& a) {
    if (a[0] == 0 || a[0] == 127 || a[0] == 10 || a[0] >= 224) return true;
    if (a[0] == 192 && a[1] == 0 && a[2] == 2) return true;
    if (a[0] == 198 && a[1] == 51 && a[2] == 100) return true;
    if (a[0] == 203 && a[1] == 0 && a[2] == 113) return true;
    return false;
}

// Reads the groups before "::" into `head` and those after it into `tail`, then writes head from
// the front and tail from the back, so the gap between them stays zero. "fe80::5" gives head
// {fe80} and tail {5}: bytes 0 and 1 are fe 80, byte 15 is 5. Returns nothing if the text is not
// entirely an address.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view s) {
    std::array<std::uint8_t, 16> out{};
    std::vector<std::uint16_t> head, tail;
    std::optional<std::array<std::uint8_t, 4>> v4;
    bool gap = false;
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (!s.empty() && s[0] == ':') {
        return std::nullopt;
    }
    while (i < s.size()) {
        std::size_t start = i;
        while (i < s.size() && isHex(s[i]) && i - start < 5) ++i;
        if (i < s.size() && s[i] == '.') {  // an embedded IPv4 address ends it
            v4 = parseIpv4(s.substr(start));
            if (!v4) return std::nullopt;
            i = s.size();
            break;
        }
        // The scan reads up to five digits just to notice a group that is too long here.
        if (i == start || i - start > 4) return std::nullopt;
        std::uint16_t group = 0;
        for (std::size_t k = start; k < i; ++k)
            group = static_cast<std::uint16_t>(group * 16 + (isDigit(s[k]) ? s[k] - '0' : lower(s[k]) - 'a' + 10));
        (gap ? tail : head).push_back(group);
        if (i == s.size()) break;
        if (s[i] != ':') return std::nullopt;
        if (i + 1 < s.size() && s[i + 1] == ':') {
            if (gap) return std::nullopt;
            gap = true;
            i += 2;
        } else {
            ++i;
            if (i == s.size()) return std::nullopt;
        }
    }
    std::size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
    // The dotted tail counts as two groups. "::" must stand for at least one group, hence at most
    // 7 with it; without it exactly 8.
    if (gap ? groups > 7 : groups != 8) return std::nullopt;
    std::size_t at = 0;
    for (std::uint16_t g : head) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g);
    }
    at = 16 - tail.size() * 2 - (v4 ? 4 : 0);
    for (std::uint16_t g : tail) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g);
    }
    if (v4) std::copy(v4->begin(), v4->end(), out.begin() + 12);
    return out;
}

// Unspecified, loopback, unique-local (the inner class), multicast, documentation, and
// IPv4-mapped addresses judged as IPv4.
bool keepIpv6(const std::array<std::uint8_t, 16>& a) {
    bool zeroHead = std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (zeroHead && a[10] == 0xff && a[11] == 0xff) return keepIpv4({a[12], a[13], a[14], a[15]});
    if (zeroHead && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1) return true;
    // The mask drops the lowest bit, so fc and fd both match.
    if ((a[0] & 0xfe) == 0xfc || a[0] == 0xff) return true;
    return a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8;
}

std::string ipv6Rule(std::string_view text) {
    return replaceRuns(text, [](char c) { return isHex(c) || c == ':' || c == '.'; },
                       [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
                           // Colons also join names in code: in "std::dec" the run is "d::dec",
                           // and the "t" before it rules it out.
                           if (wordBefore(t, begin) || wordAfter(t, end)) return std::nullopt;
                           // A sentence's full stop or a label's colon may follow it.
                           for (std::size_t stop : {end, trimEnd(t, begin, end, ".:")}) {
                               // The full run is tried first because "fe80::" rightly ends in
                               // colons. "fe80::1:" fails that way and is tried again as
                               // "fe80::1", leaving the last colon in the text.
                               std::string_view run = t.substr(begin, stop - begin);
                               if (std::count(run.begin(), run.end(), ':') < 2) return std::nullopt;
                               if (auto address = parseIpv6(run))
                                   return keepIpv6(*address) ? std::nullopt : std::optional<Hit>(Hit{begin, stop, kAddress});
                           }
                           return std::nullopt;
                       });
}

// "version 1.4.0.12", "Version: \"1.4.0.12\"", "v1.4.0.12": a version, not an address.
bool afterVersionWord(std::string_view text, std::size_t begin) {
    std::size_t p = begin;
    if (p > 0 && (text[p - 1] == 'v' || text[p - 1] == 'V') && (p < 2 || !isWord(text[p - 2]))) return true;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '"' || text[p - 1] == '\'' || text[p - 1] == '=' ||
                     text[p - 1] == ':'))
        --p;
    constexpr std::string_view kWord = "version";
    return p >= kWord.size() && equalsIgnoringCase(text.substr(p - kWord.size(), kWord.size()), kWord);
}

std::string ipv4Rule(std::string_view text) {
    return replaceRuns(text, [](char c) { return isDigit(c) || c == '.'; },
                       [](std::string_view t, std::size_t begin, std::size_t end) -> std::optional<Hit> {
                           end = trimEnd(t, begin, end, ".");
                           if (end == begin || t[begin] == '.') return std::nullopt;
                           if (afterVersionWord(t, begin)) return std::nullopt;
                           if (begin > 0 && isLetter(t[begin - 1])) return std::nullopt;
                           if (end < t.size() && isLetter(t[end])) return std::nullopt;
                           auto address = parseIpv4(t.substr(begin, end - begin));
                           if (!address || keepIpv4(*address)) return std::nullopt;
                           return Hit{begin, end, kAddress};
                       });
}

// ---- rule: the user name in home folders (/home/NAME, /Users/NAME, C:\Users\NAME) ----

std::string homePathRule(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // 0 can stand for "not found": a real name starts at 6 at the earliest, after "/home/".
        std::size_t nameStart = 0;
        for (std::string_view folder : {"home", "users"}) {
            char sep = text[i];
            if (sep != '/' && sep != '\\') continue;
            if (!equalsIgnoringCase(text.substr(i + 1, folder.size()), folder)) continue;
            std::size_t after = i + 1 + folder.size();
            if (after < text.size() && text[after] == sep) nameStart = after + 1;
        }
        if (!nameStart) continue;
        std::size_t nameEnd = nameStart;
        // Windows names may hold spaces; POSIX paths in a log end at one.
        const std::string_view stops = text[nameStart - 1] == '\\' ? std::string_view("\\\t\r\n\"'<>|")
                                                                    : std::string_view("/ \t\r\n\"'<>|:;,");
        while (nameEnd < text.size() && stops.find(text[nameEnd]) == std::string_view::npos) ++nameEnd;
        if (nameEnd == nameStart || isMarkerAt(text, nameStart)) continue;
        out.append(text.substr(copied, nameStart - copied));
        out.append(kUser);
        copied = nameEnd;
        // The loop's ++i then lands on the character that ended the name, which may be the
        // separator of another home folder.
        i = nameEnd - 1;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- the known secrets of one run ----

bool boundaryOk(std::string_view text, std::size_t begin, std::size_t end, KnownSecret::Where where) {
    switch (where) {
        case KnownSecret::Where::anywhere:
            return true;
        case KnownSecret::Where::wholeWord: {
            // Not a part of a longer name or address ("alice" in "alice.smith@…").
            auto joins = [](char c) { return isWord(c) || c == '.' || c == '@' || c == '-'; };
            return !(begin > 0 && joins(text[begin - 1])) && !(end < text.size() && joins(text[end]));
        }
        case KnownSecret::Where::pathComponent: {
            auto separator = [](char c) { return c == '/' || c == '\\'; };
            bool before = begin > 0 && separator(text[begin - 1]);
            // The end is looser than the start: a quote, colon or blank may follow, but a word
            // character may not, so "al" is not found in "/home/alice".
            bool after = end == text.size() || separator(text[end]) || !isWord(text[end]);
            return before && after;
        }
    }
    return false;
}

std::string replaceKnown(std::string_view text, const KnownSecret& secret) {
    std::string out;
    std::size_t copied = 0;
    // Needs a text that is not empty, as the constructor ensures: find would match an empty one
    // everywhere. The search moves by one, so a match refused by boundaryOk cannot hide an
    // overlapping one behind it.
    for (std::size_t at = text.find(secret.text); at != std::string_view::npos;
         at = text.find(secret.text, at + 1)) {
        if (at < copied) continue;
        std::size_t end = at + secret.text.size();
        if (!boundaryOk(text, at, end, secret.where)) continue;
        out.append(text.substr(copied, at - copied));
        out.append(secret.marker);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

// The shared rule table, in the order the rules run: a rule that names what a value is
// (a password after "password=") runs before the rules that judge a value by its shape,
// and a longer shape before a shorter one that could match inside it.
struct Rule {
    std::string_view name;
    std::string (*apply)(std::string_view text);
};
// The size must equal the number of entries: a larger one would fill up with null function
// pointers, which Redactor::apply would call. ipv6Rule stands before ipv4Rule because an IPv6
// address can end in dotted form, and ipv4Rule would otherwise replace just that tail.
constexpr std::array<Rule, 11> kRules{{
    {"bearer credentials", bearerRule},
    {"named secret value", namedValueRule},
    {"JSON web token", jwtRule},
    {"e-mail address", emailRule},
    {"GUID or UUID", uuidRule},
    {"WireGuard key", keyRule},
    {"long opaque token", longTokenRule},
    {"MAC address", macRule},
    {"public IPv6 address", ipv6Rule},
    {"public IPv4 address", ipv4Rule},
    {"user name in a home folder", homePathRule},
}};

}  // namespace

Redactor::Redactor(std::vector<KnownSecret> known) {
    for (KnownSecret& secret : known) {
        if (secret.text.empty()) continue;
        // Names of one or two letters would match too many ordinary words; a secret marked
        // `anywhere` is kept at any length above zero.
        if (secret.where != KnownSecret::Where::anywhere && secret.text.size() < 3) continue;
        _known.push_back(std::move(secret));
    }
    // A longer secret first, so one that contains another is removed whole.
    std::stable_sort(_known.begin(), _known.end(),
                     [](const KnownSecret& a, const KnownSecret& b) { return a.text.size() > b.text.size(); });
}

std::string Redactor::apply(std::string_view text) const {
    std::string out(text);
    // Known secrets go first, while their text is still whole; a rule could replace a part of one
    // and the rest would no longer match. Each call returns a new string before `out` is
    // overwritten, so the view passed in stays valid.
    for (const KnownSecret& secret : _known) out = replaceKnown(out, secret);
    for (const Rule& rule : kRules) out = rule.apply(out);
    return out;
}

// Keeps the end of the text in at most maxBytes, note included, beginning at a line start where
// possible. A text that fits comes back unchanged; a longer one with maxBytes of 48 or less gives
// an empty string, as the budget is then 0.
std::string keepNewestLines(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Room for the note that says how much was left out.
    constexpr std::size_t kNoteRoom = 48;
    const std::size_t budget = maxBytes > kNoteRoom ? maxBytes - kNoteRoom : 0;
    // The earliest byte that may be kept, moved on to the start of a line.
    std::size_t start = text.size() - budget;
    // A cut right behind a line end already starts a line. With 150 bytes and maxBytes 100 the
    // budget is 52, so byte 97 is the one tested.
    if (start > 0 && text[start - 1] != '\n') {
        std::size_t lineEnd = text.find('\n', start);
        start = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    // Reached when the cut lies in the last line, whether or not a line end closes it; without
    // this step the result would be the note alone.
    if (start >= text.size() && budget > 0) {
        // Not one whole line fits: the end of the last one, from a character boundary.
        start = text.size() - budget;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
    const auto dropped = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    std::string note = "[... " + std::to_string(dropped) + " older lines left out]\n";
    // The note takes 28 bytes plus the digits of the number, 32 for 1234 lines, and so stays
    // within the 48 set aside.
    if (note.size() > kNoteRoom || budget == 0) return std::string(text.substr(start));
    return note + std::string(text.substr(start));
}

}  // namespace halvex::redact
