#pragma once
// Standard base64 (RFC 4648 section 4: the "+/" alphabet with "=" padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::keys {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// Decodes padded standard base64. The length must be a multiple of four, padding may only
// close the text, and no other character (white space included) is accepted. Unused bits
// of the last character are ignored, as most encoders' readers do. nullopt on bad text.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace halvex::keys
