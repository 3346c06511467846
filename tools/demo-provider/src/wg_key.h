#pragma once
// WireGuard public keys as they travel in requests and on the wg command line.

#include <string_view>

namespace halvex::demo {

// True for the standard base64 form of exactly 32 bytes: 43 alphabet characters and one
// "=" pad, in canonical form (the unused low bits of the last character are zero). Anything
// else, including URL-safe base64 or surrounding blanks, is refused, so a checked key is safe
// to hand to other programs as a single argument.
bool isWireGuardKey(std::string_view text);

}  // namespace halvex::demo
