#pragma once
// Small text helpers shared by the service program and the host.

#include <string_view>

namespace halvex::sys {

// `s` without the blanks (space, tab, line breaks, vertical tab, form feed) around it.
inline std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace halvex::sys
