/*
 * Runs one scripted session against the service: send the decoded request, poll statistics, then
 * disconnect. The calls, the waiting and the output go through TestConnectIo, so the sequence
 * itself depends on neither a real pipe nor a real clock. A failed call does not end it.
 */
#include "service/test_connect.h"

#include <charconv>

#include "service/keys/base64.h"

namespace halvex::svc {
namespace {

// A decimal integer with an optional sign, or 0.
long long parseCount(const std::string& text) {
    // from_chars accepts a leading minus but no plus, hence the plus is dropped first.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "5s" gives 0, and so does a number too large for long long.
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
    auto bytes = keys::base64Decode(clean);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool testConnect(const std::string& base64Json, const std::string& seconds, const TestConnectIo& io) {
    auto request = decodeBase64(base64Json);
    if (!request) return false;
    long long rounds = parseCount(seconds);

    printOutcome(io.out, "connect:", io.call(*request));
    // Zero or negative counts skip the loop. Sleeping first puts round 1 about a second after the
    // connect reply.
    for (long long i = 1; i <= rounds; ++i) {
        io.sleep(std::chrono::seconds(1));
        // A failed round prints just its number and a space; the error text is dropped.
        auto reply = io.call(R"({"op":"stats"})");
        io.out << i << ' ' << (reply ? *reply : std::string()) << '\n';
    }
    printOutcome(io.out, "disconnect:", io.call(R"({"op":"disconnect"})"));
    return true;
}

}  // namespace halvex::svc
