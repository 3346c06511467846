// The redaction rules: any text is redacted without harm, never grows by more than its
// markers, and a secret of every kind planted into it never survives, whatever the
// text around it.
#include "fuzz/fuzz_target.h"
#include "sys/redaction.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

using namespace halvex::redact;

namespace {

struct Planted {
    std::string_view line;    // what is written into the text, on a line of its own
    std::string_view secret;  // what must not be found afterwards
};

constexpr std::array<Planted, 14> kPlanted{{
    {"PrivateKey = BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY=", "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY="},
    {"private_key=8e1c3f0a7b2d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7",
     "8e1c3f0a7b2d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7"},
    {"Authorization: Bearer q7Zp2Lx9Vb4Nc8Rt", "q7Zp2Lx9Vb4Nc8Rt"},
    {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
    {R"({"password":"Tr0ub4dor&3 horse"})", "Tr0ub4dor&3"},
    {"run-token-5hQ2", "run-token-5hQ2"},
    {"alice.smith", "alice.smith"},
    {"mail alice.smith@example.net", "alice.smith@example.net"},
    {"Endpoint = 93.184.216.34:51820", "93.184.216.34"},
    {"Endpoint = [2a00:1450:4001:81b::200e]:51820", "2a00:1450:4001:81b::200e"},
    {"ether 3c:22:fb:4a:91:0e", "3c:22:fb:4a:91:0e"},
    {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
    {"/home/alice/.local/share/Halvex", "/home/alice"},
    {"/srv/u/fuzzuser/x", "fuzzuser"},
}};

const Redactor& redactor() {
    static const Redactor instance({
        {"run-token-5hQ2", kToken},
        {"alice.smith", kAccount, KnownSecret::Where::wholeWord},
        {"fuzzuser", kUser, KnownSecret::Where::pathComponent},
    });
    return instance;
}

std::size_t markers(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '[')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t spread = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string plain = redactor().apply(text);
    FUZZ_CHECK(plain.size() <= text.size() + markers(plain) * kLongestMarker);

    // Only what is planted is looked for: a text that already holds a secret says nothing.
    for (const Planted& p : kPlanted)
        if (text.find(p.secret) != std::string_view::npos) return 0;

    // Each secret on a line of its own, spread over the text's lines.
    std::string planted;
    std::size_t from = 0;
    for (std::size_t k = 0; k < kPlanted.size(); ++k) {
        std::size_t to = from;
        const std::size_t skip = (spread >> (k % 8)) & 3;
        for (std::size_t n = 0; n < skip && to < text.size(); ++n) {
            std::size_t eol = text.find('\n', to);
            to = eol == std::string_view::npos ? text.size() : eol + 1;
        }
        planted.append(text.substr(from, to - from));
        planted += '\n';
        planted.append(kPlanted[k].line);
        planted += '\n';
        from = to;
    }
    planted.append(text.substr(from));

    const std::string out = redactor().apply(planted);
    FUZZ_CHECK(out.size() <= planted.size() + markers(out) * kLongestMarker);
    for (const Planted& p : kPlanted) {
        if (out.find(p.secret) != std::string::npos) {
            std::fprintf(stderr, "survived: %.*s\n", int(p.secret.size()), p.secret.data());
            FUZZ_CHECK(out.find(p.secret) == std::string::npos);
        }
    }
    return 0;
}
