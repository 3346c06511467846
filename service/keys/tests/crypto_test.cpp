/*
 * Checks base64, key clamping and X25519 against known vectors, and the system's cryptography
 * against the portable ladder. The X25519 vectors run twice, with the test parameter choosing the
 * implementation, and a separate test compares the two on random keys. Keys are compared as hex
 * text so that a mismatch can be read in the test output.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/keys/base64.h"
#include "service/keys/crypto.h"
#include "service/keys/x25519.h"

namespace halvex::keys {
namespace {

// Expects 64 hex digits. The first pair becomes byte 0, so the vectors can be written in the byte
// order in which they are published.
Key hexKey(std::string_view hex) {
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return k;
}

std::string hex(const Key& k) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : k) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(Base64, Rfc4648Vectors) {
    // Lengths 0 to 6 cover each remainder modulo 3, and so no padding, one "=" and two.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    // All 256 byte values, both special characters of the alphabet.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::string text = base64Encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(text), all);
}

TEST(Base64, RejectsMalformedText) {
    // Covers missing, misplaced and excess padding, white space and the URL-safe characters. As a
    // trailing newline is refused too, a caller that reads a file has to trim the text first.
    const char* bad[] = {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v YmFy", "Zm9v\n", "Zm-_",
                         "Zm9v=mFy", "=m9v"};
    for (const char* text : bad) EXPECT_FALSE(base64Decode(text)) << '"' << text << '"';
}

// RFC 7748 sections 5.2 and 6.1, run through the system implementation and the portable one.
class X25519 : public ::testing::TestWithParam<bool> {
protected:
    // On an error the expectation records the failure and a zero key is returned, so the test goes
    // on to its comparison instead of dereferencing an empty result.
    Key run(const Key& scalar, const Key& u) {
        if (GetParam()) return x25519Portable(scalar, u);
        auto r = crypto->x25519(scalar, u);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : Key{};
    }
    // Goes through publicKey rather than run with the base point, because an implementation may
    // compute public keys by another route.
    Key pub(const Key& priv) {
        if (GetParam()) return x25519Portable(priv, kBasePoint);
        auto r = crypto->publicKey(priv);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : Key{};
    }
    std::unique_ptr<Crypto> crypto = systemCrypto();
};

TEST_P(X25519, Rfc7748ScalarMultiplication) {
    // This scalar is not clamped: its first byte a5 has low bits set and its last byte c4 has the
    // top bit set. The result matches only if the function clamps the scalar itself.
    EXPECT_EQ(hex(run(hexKey("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                      hexKey("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // The top bit of u is set and must be ignored.
    EXPECT_EQ(hex(run(hexKey("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                      hexKey("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"))),
              "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST_P(X25519, Rfc7748Iterations) {
    Key k = kBasePoint, u = kBasePoint;
    for (int i = 1; i <= 1000; ++i) {
        // The result becomes the next scalar and the old scalar the next point, so it has to be
        // computed before either is overwritten. An error in one round carries into the later ones
        // and shows in the final value.
        Key next = run(k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST_P(X25519, Rfc7748DiffieHellman) {
    Key alice = hexKey("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Key bob = hexKey("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Key alicePub = pub(alice), bobPub = pub(bob);
    EXPECT_EQ(hex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(hex(run(alice, bobPub)), shared);
    EXPECT_EQ(hex(run(bob, alicePub)), shared);
}

// The generated names end in System or Portable, which tells from a failure which implementation
// broke.
INSTANTIATE_TEST_SUITE_P(Implementations, X25519, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "System"; });

TEST(X25519, PortableAgreesWithSystemOnRandomKeys) {
    auto crypto = systemCrypto();
    for (int i = 0; i < 64; ++i) {
        Key priv;
        // A Status converts to true when it holds an error, hence ASSERT_FALSE. The bytes are left
        // unclamped, so both implementations must clamp them alike.
        ASSERT_FALSE(crypto->randomBytes(priv));
        auto expected = crypto->publicKey(priv);
        ASSERT_TRUE(expected);
        EXPECT_EQ(hex(x25519Portable(priv, kBasePoint)), hex(*expected));
    }
}

TEST(Crypto, RandomBytesAndClamping) {
    auto crypto = systemCrypto();
    Key a{}, b{};
    ASSERT_FALSE(crypto->randomBytes(a));
    ASSERT_FALSE(crypto->randomBytes(b));
    // Two equal 32-byte draws are practically impossible, while a source that left both buffers
    // untouched would fail here.
    EXPECT_NE(a, b);
    Key k;
    // All ones show which bits are cleared: ff becomes f8 in byte 0 and 7f in byte 31. All zeros
    // then show the one bit that is set, 40 in byte 31.
    k.fill(0xff);
    clampPrivateKey(k);
    EXPECT_EQ(k[0], 0xf8);
    EXPECT_EQ(k[31], 0x7f);
    k.fill(0);
    clampPrivateKey(k);
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(k[31], 0x40);
}

}  // namespace
}  // namespace halvex::keys
