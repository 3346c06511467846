/*
 * Writes JSON strings and string arrays, and reads back a single flat object. Parsing runs through
 * one FlatReader whose cursor moves forward over the text: object() alternates between string()
 * for keys and scalar() for values, and the first reader to fail ends the parse without a partial
 * result. The Flat lookup functions then fetch a value by key and treat a missing key and a value
 * of another type alike.
 */
#include "host/bridge/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace halvex::host {

std::string JsonQuote(std::string_view s) {
    std::string out;
    // Exact when nothing needs escaping; each escape makes the string grow beyond it.
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative there and wrongly pass as a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string JsonStringArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += JsonQuote(items[i]);
    }
    out += ']';
    return out;
}

namespace {

// A cursor over the reply text; every reader returns false on malformed input.
class FlatReader {
public:
    // Keeps a view and no copy, so the text must outlive the reader. Parsed keys and strings are
    // copies and do not depend on it.
    explicit FlatReader(std::string_view text) : _text(text) {}

    std::optional<FlatObject> object() {
        FlatObject result;
        skipSpace();
        if (!take('{')) return std::nullopt;
        for (;;) {
            skipSpace();
            // Accepts the empty object "{}".
            if (take('}')) return result;
            std::string key;
            if (!string(key)) return std::nullopt;
            skipSpace();
            if (!take(':')) return std::nullopt;
            skipSpace();
            FlatValue value;
            if (!scalar(value)) return std::nullopt;
            // The last of several equal keys wins: {"a":1,"a":2} gives 2.
            result.insert_or_assign(std::move(key), std::move(value));
            skipSpace();
            if (take(',')) continue;
            if (take('}')) return result;
            return std::nullopt;
        }
    }

private:
    bool atEnd() const { return _pos >= _text.size(); }
    // Callers check atEnd() first, as there is no bounds check here.
    char peek() const { return _text[_pos]; }

    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++_pos;
        return true;
    }

    bool takeWord(std::string_view word) {
        // substr shortens its result at the end of the text, so a cut-off word simply does not
        // match. The cursor moves only on a match, which lets scalar() try one word after another.
        if (_text.substr(_pos, word.size()) != word) return false;
        _pos += word.size();
        return true;
    }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++_pos;
    }

    bool scalar(FlatValue& value) {
        if (atEnd()) return false;
        if (peek() == '"') {
            std::string s;
            if (!string(s)) return false;
            value = std::move(s);
            return true;
        }
        // What follows the word is not checked here: for "trueish" this succeeds, and object()
        // then fails because it finds neither a comma nor a closing brace.
        if (takeWord("true")) {
            value = true;
            return true;
        }
        if (takeWord("false")) {
            value = false;
            return true;
        }
        if (takeWord("null")) {
            value = nullptr;
            return true;
        }
        // Whatever is left must be a number. A nested object or array fails here, because its
        // bracket is no number character and the run stays empty.
        return number(value);
    }

    static bool isNumberChar(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+';
    }

    // Collects a run of characters that can occur in a number and leaves the grammar to
    // from_chars.
    bool number(FlatValue& value) {
        std::size_t start = _pos;
        while (!atEnd() && isNumberChar(peek())) ++_pos;
        std::string_view run = _text.substr(start, _pos - start);
        // One leading plus sign is accepted, as the usual text-to-double conversions do.
        if (!run.empty() && run.front() == '+') run.remove_prefix(1);
        if (run.empty()) return false;
        double d = 0;
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), d);
        // The whole run must be used up: for "1-2" from_chars stops after the 1, so the value is
        // refused. A number out of double's range fails through `ec`.
        if (ec != std::errc() || end != run.data() + run.size()) return false;
        value = d;
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Writes a code point as one to four bytes, the first marking the length and the others
    // carrying six bits each. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Four hex digits at the cursor, consumed.
    bool hex4(std::uint32_t& value) {
        if (!hex4At(_pos, value)) return false;
        _pos += 4;
        return true;
    }

    bool hex4At(std::size_t pos, std::uint32_t& value) const {
        // The first test keeps the unsigned subtraction from wrapping when `pos` lies past the
        // end.
        if (pos > _text.size() || _text.size() - pos < 4) return false;
        value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int d = hexDigit(_text[pos + i]);
            if (d < 0) return false;
            // Each digit shifts the value by four bits, so "00e9" ends as 14 * 16 + 9 = 233.
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // True when an escaped low surrogate (DC00 to DFFF) follows the cursor, which stays put.
    bool lowSurrogateFollows(std::uint32_t& low) const {
        if (_text.substr(_pos, 2) != "\\u") return false;
        return hex4At(_pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF;
    }

    // Appends the decoded string to `out` and leaves the cursor after the closing quote. On
    // failure `out` may hold a partial string, which the callers discard.
    bool string(std::string& out) {
        if (!take('"')) return false;
        for (;;) {
            // The text ended before the closing quote.
            if (atEnd()) return false;
            char c = _text[_pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return false;
            char e = _text[_pos++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A high surrogate followed by an escaped low one is a single character.
                    std::uint32_t low = 0;
                    if (cp >= 0xD800 && cp <= 0xDBFF && lowSurrogateFollows(low)) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        // The look-ahead left the cursor in place, so the six characters of the
                        // second escape are skipped here.
                        _pos += 6;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    out += e;  // \" \\ \/ and any other escaped character stand for themselves
            }
        }
    }

    std::string_view _text;
    std::size_t _pos = 0;
};

}  // namespace

std::optional<FlatObject> ParseFlatJsonObject(std::string_view text) { return FlatReader(text).object(); }

const std::string* FlatString(const FlatObject& object, std::string_view key) {
    // The map's transparent comparator lets find() take a string_view without building a
    // std::string.
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // Null also when the value is not a string. The pointer refers into `object` and is valid only
    // as long as that entry is.
    return std::get_if<std::string>(&it->second);
}

bool FlatIsTrue(const FlatObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    const bool* b = std::get_if<bool>(&it->second);
    // Only a real JSON true counts; the string "true" or the number 1 gives false.
    return b && *b;
}

std::optional<double> FlatNumber(const FlatObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Numbers are held as double, so a quoted "5" is a string and gives nullopt.
    if (const double* d = std::get_if<double>(&it->second)) return *d;
    return std::nullopt;
}

}  // namespace halvex::host
