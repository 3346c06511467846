#pragma once
// The small JSON dialect the host speaks on the service pipe.
//
// Requests are built by concatenation so their bytes are fixed (key order, no white
// space); replies are read as one flat object whose values are null, bool, number or
// string. Anything nested is refused rather than half understood.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvex::host {

// `s` in double quotes. Backslash, tab, line feed, carriage return and the double quote
// get their short escapes, other bytes below 0x20 become \u00XX; every other byte,
// including those of multi-byte UTF-8 characters, is copied unchanged.
std::string JsonQuote(std::string_view s);

// "[" + the quoted items joined by "," + "]"; "[]" when empty.
std::string JsonStringArray(const std::vector<std::string>& items);

using FlatValue = std::variant<std::nullptr_t, bool, double, std::string>;
using FlatObject = std::map<std::string, FlatValue, std::less<>>;

// Reads one JSON object whose values are all scalars. Later duplicates replace earlier
// ones. Fails (nullopt) on nested values, malformed strings or numbers, or anything that
// is not an object. Text after the closing brace is ignored.
std::optional<FlatObject> ParseFlatJsonObject(std::string_view text);

// Lookup helpers for replies.
const std::string* FlatString(const FlatObject& object, std::string_view key);
bool FlatIsTrue(const FlatObject& object, std::string_view key);
std::optional<double> FlatNumber(const FlatObject& object, std::string_view key);

}  // namespace halvex::host
