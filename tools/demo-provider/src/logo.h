#pragma once
// The demo brand's logo, drawn at start-up.

#include <cstdint>
#include <string>

namespace halvex::demo {

// A `size`×`size` PNG (8-bit RGBA) of a shield filled with `fillArgb` and a light inner
// rim, on a transparent background. Colours are #AARRGGBB values.
std::string drawShieldLogoPng(int size, std::uint32_t fillArgb);

// "#RRGGBB", "#AARRGGBB" or "#RGB" (the "#" optional) as an ARGB value; `fallback` otherwise.
std::uint32_t parseArgb(const std::string& text, std::uint32_t fallback);

}  // namespace halvex::demo
