#include "service/keys/x25519.h"

// Field elements of GF(2^255 - 19) as sixteen signed 64-bit limbs of 16 bits each. Every
// operation runs the same instructions whatever the secret values are: conditional swaps
// use masks, never branches, and the loop count is fixed.

namespace halvex::keys {
namespace {

using Fe = std::int64_t[16];

void carry(Fe o) {
    for (int i = 0; i < 16; ++i) {
        o[i] += std::int64_t{1} << 16;
        std::int64_t c = o[i] >> 16;
        // The carry out of the top limb wraps around multiplied by 38 (2^256 = 38 mod p).
        o[(i + 1) * (i < 15)] += c - 1 + 37 * (c - 1) * (i == 15);
        o[i] -= c * (std::int64_t{1} << 16);
    }
}

// Swaps p and q when bit is 1, without branching on it.
void swapIf(Fe p, Fe q, std::int64_t bit) {
    std::int64_t mask = ~(bit - 1);
    for (int i = 0; i < 16; ++i) {
        std::int64_t t = mask & (p[i] ^ q[i]);
        p[i] ^= t;
        q[i] ^= t;
    }
}

void pack(std::uint8_t* out, const Fe n) {
    Fe t, m;
    for (int i = 0; i < 16; ++i) t[i] = n[i];
    carry(t);
    carry(t);
    carry(t);
    // Subtract p at most twice to reach the unique representative below p.
    for (int j = 0; j < 2; ++j) {
        m[0] = t[0] - 0xffed;
        for (int i = 1; i < 15; ++i) {
            m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
            m[i - 1] &= 0xffff;
        }
        m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
        std::int64_t borrow = (m[15] >> 16) & 1;
        m[14] &= 0xffff;
        swapIf(t, m, 1 - borrow);
    }
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(t[i] & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>((t[i] >> 8) & 0xff);
    }
}

void unpack(Fe o, const std::uint8_t* in) {
    for (int i = 0; i < 16; ++i) o[i] = in[2 * i] + (std::int64_t{in[2 * i + 1]} << 8);
    o[15] &= 0x7fff;
}

void add(Fe o, const Fe a, const Fe b) {
    for (int i = 0; i < 16; ++i) o[i] = a[i] + b[i];
}

void sub(Fe o, const Fe a, const Fe b) {
    for (int i = 0; i < 16; ++i) o[i] = a[i] - b[i];
}

void mul(Fe o, const Fe a, const Fe b) {
    std::int64_t t[31] = {};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
    for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
    for (int i = 0; i < 16; ++i) o[i] = t[i];
    carry(o);
    carry(o);
}

void square(Fe o, const Fe a) { mul(o, a, a); }

// o = i^(p-2) = 1/i
void invert(Fe o, const Fe in) {
    Fe c;
    for (int i = 0; i < 16; ++i) c[i] = in[i];
    for (int a = 253; a >= 0; --a) {
        square(c, c);
        if (a != 2 && a != 4) mul(c, c, in);
    }
    for (int i = 0; i < 16; ++i) o[i] = c[i];
}

}  // namespace

Key x25519Portable(const Key& scalar, const Key& u) {
    Key z = scalar;
    clampPrivateKey(z);

    static const Fe k121665 = {0xDB41, 1};
    Fe x, a = {1}, b, c = {}, d = {1}, e, f;
    unpack(x, u.data());
    for (int i = 0; i < 16; ++i) b[i] = x[i];

    for (int i = 254; i >= 0; --i) {
        std::int64_t bit = (z[i >> 3] >> (i & 7)) & 1;
        swapIf(a, b, bit);
        swapIf(c, d, bit);
        add(e, a, c);
        sub(a, a, c);
        add(c, b, d);
        sub(b, b, d);
        square(d, e);
        square(f, a);
        mul(a, c, a);
        mul(c, b, e);
        add(e, a, c);
        sub(a, a, c);
        square(b, a);
        sub(c, d, f);
        mul(a, c, k121665);
        add(a, a, d);
        mul(c, c, a);
        mul(a, d, f);
        mul(d, b, x);
        square(b, e);
        swapIf(a, b, bit);
        swapIf(c, d, bit);
    }
    invert(c, c);
    mul(a, a, c);
    Key out;
    pack(out.data(), a);
    return out;
}

}  // namespace halvex::keys
