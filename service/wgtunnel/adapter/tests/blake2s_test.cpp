#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "service/wgtunnel/adapter/blake2s.h"

namespace halvex::adapter {
namespace {

std::string hex(const Blake2s256::Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Blake2s256::Digest reference(const std::string& input) {
    Blake2s256::Digest out{};
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), out.data(), &size, EVP_get_digestbyname("BLAKE2S-256"), nullptr), 1);
    EXPECT_EQ(size, out.size());
    return out;
}

TEST(Blake2s, KnownAnswers) {
    // RFC 7693, Appendix B, and the digest of the empty input.
    EXPECT_EQ(hex(Blake2s256::hash("abc")), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(hex(Blake2s256::hash("")), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
}

// Every length around the 64-byte block edges, fed whole and in uneven pieces, agrees with
// an independent implementation.
TEST(Blake2s, AgreesWithTheSystemLibraryAcrossBlockEdges) {
    std::string input;
    for (int length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        const auto expected = reference(input);
        EXPECT_EQ(Blake2s256::hash(input), expected);

        Blake2s256 pieces;
        for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 2 + 1)
            pieces.update(input.data() + at, std::min(step, input.size() - at));
        EXPECT_EQ(pieces.finish(), expected);

        input += char(length * 7 + 3);
    }
}

}  // namespace
}  // namespace halvex::adapter
