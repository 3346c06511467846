#pragma once
// BLAKE2s-256 without a key (RFC 7693), portable so every platform hashes alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvex::adapter {

class Blake2s256 {
public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Blake2s256();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Ends the hash; the object must not be updated afterwards.
    Digest finish();

    static Digest hash(std::string_view bytes);

private:
    void compress(const std::uint8_t* block, bool last);

    std::array<std::uint32_t, 8> _h;
    std::uint64_t _counter = 0;             // bytes hashed so far
    std::array<std::uint8_t, 64> _buffer{};
    std::size_t _buffered = 0;
};

}  // namespace halvex::adapter
