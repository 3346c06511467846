/*
 * Builds a placeholder download: a short text note starting with "MZ", padded with cycling
 * lower-case letters to 1,572,864 bytes, the same bytes for the same platform.
 */
#include "demo_setup.h"

namespace halvex::demo {

std::string demoSetupProgram(const std::string& platform) {
    constexpr std::size_t kSize = 1536 * 1024;
    const std::string note = "MZ\r\nStand-in setup program of the demo provider for " + platform +
                             ". It is not a program and does nothing.\r\n";
    std::string body;
    body.reserve(kSize);
    body += note;
    while (body.size() < kSize) body += static_cast<char>('a' + body.size() % 26);
    return body;
}

}  // namespace halvex::demo
