/*
 * Renders a shield as a PNG in memory. The drawing loop tests 16 points per pixel against one
 * shape function, which yields both the outline and its rim, and turns the counts into RGBA rows.
 * zlib then deflates the rows, and the chunk helpers wrap them in the PNG layout. Colours arrive
 * as ARGB numbers, which the text parser here can supply.
 */
#include "logo.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace halvex::demo {
namespace {

// PNG integers have the most significant byte first: 256 is appended as 00 00 01 00.
void putBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length field counts the data alone, but the CRC covers type and data, hence the joined
// string. `type` must have four characters.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

// Half-width of the shield at height y, both in units of the logo's size (0..1); negative
// outside the shield's rows. A flat top, straight sides, and an elliptic lower half that
// meets in a point.
double shieldHalfWidth(double y) {
    const double top = 0.08, shoulder = 0.5, tip = 0.94, half = 0.38;
    if (y < top || y > tip) return -1;
    if (y <= shoulder) return half;
    // t runs from 0 at the shoulder to 1 at the tip: y = 0.72 gives t = 0.5 and a half-width of
    // 0.38 * sqrt(0.75), about 0.329.
    double t = (y - shoulder) / (tip - shoulder);
    return half * std::sqrt(std::max(0.0, 1 - t * t));
}

// Coverage of the shield (0..1) and of its inner rim at one point.
void sample(double x, double y, double& fill, double& rim) {
    double w = shieldHalfWidth(y);
    fill = (w >= 0 && std::fabs(x - 0.5) <= w) ? 1 : 0;
    double inset = 0.08, stroke = 0.035;
    // The rim lies between two smaller copies of the shape, both centred on the logo.
    double wi = shieldHalfWidth((y - 0.5) / (1 - 2 * inset) + 0.5);
    // Dividing the distance from the centre by 0.84 tests against a shield scaled to 84%; the pair
    // below uses 0.77. At y = 0.5 the rim therefore spans distances from about 0.293 to 0.319.
    double xi = (x - 0.5) / (1 - 2 * inset) + 0.5;
    double wo = shieldHalfWidth((y - 0.5) / (1 - 2 * (inset + stroke)) + 0.5);
    double xo = (x - 0.5) / (1 - 2 * (inset + stroke)) + 0.5;
    bool inOuter = wi >= 0 && std::fabs(xi - 0.5) <= wi;
    bool inInner = wo >= 0 && std::fabs(xo - 0.5) <= wo;
    rim = (inOuter && !inInner) ? 1 : 0;
}

}  // namespace

std::uint32_t parseArgb(const std::string& text, std::uint32_t fallback) {
    std::string hex = text;
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    // "1af" becomes "11aaff" here, and the next line makes it opaque: "FF11aaff".
    if (hex.size() == 3) hex = std::string{hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() == 6) hex = "FF" + hex;
    // Every character is checked because stoul would also accept a sign or "0x" and would stop
    // quietly at the first bad character.
    if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return fallback;
    return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

// The alpha byte of `fillArgb` is not used; a pixel's transparency comes from its coverage.
std::string drawShieldLogoPng(int size, std::uint32_t fillArgb) {
    const int grid = 4;  // samples per pixel side, for smooth edges
    double r = (fillArgb >> 16) & 0xff, g = (fillArgb >> 8) & 0xff, b = fillArgb & 0xff;
    std::string raw;
    raw.reserve(static_cast<std::size_t>(size) * (size * 4 + 1));
    for (int py = 0; py < size; ++py) {
        raw.push_back(0);  // filter: none
        for (int px = 0; px < size; ++px) {
            double fill = 0, rim = 0;
            for (int sy = 0; sy < grid; ++sy)
                for (int sx = 0; sx < grid; ++sx) {
                    double f, rr;
                    // Sample points lie at 0.125, 0.375, 0.625 and 0.875 of the pixel's side, so
                    // none falls on a pixel border.
                    sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size, f, rr);
                    fill += f;
                    rim += rr * f;
                }
            fill /= grid * grid;
            rim /= grid * grid;
            // PNG colour is not premultiplied by alpha, so the rim is taken as a share of the
            // covered part, which keeps edge pixels from darkening. A pixel wholly in the rim gets
            // 0.85, turning a channel of 0 into 217.
            double rimShare = fill > 0 ? std::min(1.0, rim / fill) * 0.85 : 0;
            auto mix = [&](double c) { return static_cast<char>(std::lround(c + (255 - c) * rimShare)); };
            raw.push_back(mix(r));
            raw.push_back(mix(g));
            raw.push_back(mix(b));
            raw.push_back(static_cast<char>(std::lround(fill * 255)));
        }
    }
    // compressBound gives the worst-case size, so the buffer cannot be too small; compress2 then
    // overwrites `packedSize` with the real length used for IDAT.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress the logo");

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(size));
    putBigEndian(header, static_cast<std::uint32_t>(size));
    // The explicit length keeps the zero bytes, which would otherwise end the literal.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace halvex::demo
