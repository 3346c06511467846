#pragma once
// The service program's cryptography: the system's secure random source and X25519.
//
// One implementation per system: crypto_linux.cpp (OpenSSL 3 libcrypto) and
// crypto_win32.cpp (CNG). Both are stateless after construction and safe to call from
// several threads at once.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "sys/error.h"

namespace halvex::keys {

// A Curve25519 private key, public key or shared point (little-endian u-coordinate).
using Key = std::array<std::uint8_t, 32>;

// The X25519 base point u = 9.
constexpr Key kBasePoint = {9};

// Clears and sets the bits that make 32 random bytes a Curve25519 private key
// (RFC 7748 section 5): byte 0 &= 248, byte 31 &= 127, byte 31 |= 64.
void clampPrivateKey(Key& key);

class Crypto {
public:
    virtual ~Crypto() = default;

    // Fills `out` from the operating system's cryptographically secure random source.
    virtual Status randomBytes(std::span<std::uint8_t> out) = 0;

    // The public key of `privateKey`: X25519(privateKey, 9).
    virtual Result<Key> publicKey(const Key& privateKey) = 0;

    // X25519(scalar, u) as RFC 7748 defines it: the scalar is clamped and the top bit of
    // u ignored by the function itself. An all-zero result (u of small order) may be
    // reported as an error.
    virtual Result<Key> x25519(const Key& scalar, const Key& u) = 0;
};

// The system's implementation.
std::unique_ptr<Crypto> systemCrypto();

}  // namespace halvex::keys
