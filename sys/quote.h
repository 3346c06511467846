#pragma once
// Quoted forms of a text for messages:
//   quoted("a\"b")   -> "a\"b"   (double quotes; backslash escapes for quotes, backslashes,
//                                 control characters and bytes that are not UTF-8)
//   backquoted("a b") -> `a b`  (back quotes when the text holds no back quote and no control
//                                 character other than tab; otherwise as quoted())

#include <string>

namespace halvex::sys {

std::string quoted(const std::string& text);
std::string backquoted(const std::string& text);

}  // namespace halvex::sys
