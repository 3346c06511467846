/*
 * Computes BLAKE2s-256 piece by piece. update() gathers input in a 64-byte buffer and hands full
 * blocks to compress(), which folds them into the state _h; finish() pads and compresses the
 * remainder and writes the state out as the digest. The running byte count enters every
 * compression, so _counter must be advanced before compress() is called.
 */
#include "service/wgtunnel/adapter/blake2s.h"

#include <algorithm>
#include <cstring>

namespace halvex::adapter {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Each row is the order in which one of the ten rounds takes the 16 message words.
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers use 16, 12, 8 and 7.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// a to d are indexes into v, and the additions rely on unsigned wrap-around modulo 2^32.
void mix(std::uint32_t v[16], int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

}  // namespace

Blake2s256::Blake2s256() : _h(kIv) {
    // With a 32-byte digest the word is 0x01010020.
    _h[0] ^= 0x01010000 ^ std::uint32_t(kDigestSize);  // no key, fan-out and depth 1
}

void Blake2s256::compress(const std::uint8_t* block, bool last) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = _h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= std::uint32_t(_counter);
    v[13] ^= std::uint32_t(_counter >> 32);
    // Marks the final block, so that it hashes differently from the same bytes in mid-message.
    if (last) v[14] = ~v[14];
    for (const auto& s : kSigma) {
        // These four calls mix the columns of v seen as a 4x4 square; the next four mix its
        // diagonals.
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) _h[i] ^= v[i] ^ v[i + 8];
}

// Exactly 64 bytes stay in the buffer for finish(); a 65th byte compresses them with _counter at
// 64 and is then buffered alone.
void Blake2s256::update(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // A full buffer is compressed only once more input follows: the last block is special.
        if (_buffered == _buffer.size()) {
            _counter += _buffer.size();
            compress(_buffer.data(), false);
            _buffered = 0;
        }
        const std::size_t take = std::min(size, _buffer.size() - _buffered);
        std::memcpy(_buffer.data() + _buffered, in, take);
        _buffered += take;
        in += take;
        size -= take;
    }
}

Blake2s256::Digest Blake2s256::finish() {
    // Only real input is counted, not the padding: "abc" ends with a counter of 3 and 61 zero
    // bytes.
    _counter += _buffered;
    std::memset(_buffer.data() + _buffered, 0, _buffer.size() - _buffered);
    compress(_buffer.data(), true);
    Digest out;
    // Each word is written low byte first, so byte 5 is _h[1] >> 8.
    for (std::size_t i = 0; i < kDigestSize; ++i) out[i] = std::uint8_t(_h[i / 4] >> (8 * (i % 4)));
    return out;
}

Blake2s256::Digest Blake2s256::hash(std::string_view bytes) {
    Blake2s256 h;
    h.update(bytes);
    return h.finish();
}

}  // namespace halvex::adapter
