/*
 * Runs a scripted session: it decodes a base64 request, sends it through `io.call`, then polls
 * statistics once a second and finally asks for a disconnect, printing the replies along the way.
 * Bad base64 returns false before any call is made.
 */
#include "winsvc/test_connect.h"

#include <charconv>

namespace halvex::svc {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A decimal integer with an optional sign, or 0.
long long parseCount(const std::string& text) {
    // from_chars takes a minus sign but not a plus, so the plus is removed first. Trailing text or
    // overflow gives 0, which means no polling rounds.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return value;
}

void printOutcome(std::ostream& out, const char* label, const Result<std::string>& reply) {
    out << label << ' ' << (reply ? *reply : std::string()) << ' ' << (reply ? "<nil>" : reply.error().message())
        << '\n';
}

}  // namespace

std::optional<std::string> decodeBase64(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int padding = 0;
        // Padding counts only at the end of the last block; '=' elsewhere fails in sextet. "TWE="
        // has padding 1 and block 0x4D6100, so the bytes 0x4D and 0x61 ("Ma") come out.
        if (last && clean[i + 3] == '=') padding = clean[i + 2] == '=' ? 2 : 1;
        std::uint32_t block = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k >= 4 - padding ? 0 : sextet(clean[i + k]);
            if (v < 0) return std::nullopt;
            block = (block << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>(block >> 16);
        if (padding < 2) out += static_cast<char>((block >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(block & 0xFF);
    }
    return out;
}

bool testConnect(const std::string& base64Json, const std::string& seconds, const TestConnectIo& io) {
    auto request = decodeBase64(base64Json);
    if (!request) return false;
    long long rounds = parseCount(seconds);

    // A failed connect is printed but does not end the run: the polling and the disconnect still
    // follow.
    printOutcome(io.out, "connect:", io.call(*request));
    for (long long i = 1; i <= rounds; ++i) {
        io.sleep(std::chrono::seconds(1));
        auto reply = io.call(R"({"op":"stats"})");
        io.out << i << ' ' << (reply ? *reply : std::string()) << '\n';
    }
    printOutcome(io.out, "disconnect:", io.call(R"({"op":"disconnect"})"));
    return true;
}

}  // namespace halvex::svc
