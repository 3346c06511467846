/*
 * Adds the failing call's place to operating-system errors by wrapping the cause in a new error
 * whose message starts with a fixed prefix, which also marks it as already placed.
 */
#include "service/wgtunnel/firewall/firewall_error.h"

#include <string>
#include <string_view>

namespace halvex::fw {
namespace {
constexpr std::string_view kPrefix = "Firewall error at ";

std::string_view baseName(std::string_view path) {
    // Accepts both separators, so src\fw/a.cpp gives a.cpp; a path without one is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

Error firewallError(Error cause, const char* file, int line) {
    if (!cause.firstOsCode()) return cause;
    // Keeps the innermost place when an error passes through several wrapping calls.
    if (std::string_view(cause.message()).starts_with(kPrefix)) return cause;  // already placed
    std::string text(kPrefix);
    if (file)
        text += std::string(baseName(file)) + ":" + std::to_string(line);
    else
        text += "unknown location";
    text += ": " + cause.message();
    return Error::wrapping(std::move(text), std::move(cause));
}

}  // namespace halvex::fw
