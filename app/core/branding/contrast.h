#pragma once
// Colour contrast helpers: pure functions of 32-bit ARGB colours (#AARRGGBB, QRgb).
//
// Ratios follow the relative-luminance model: each of R, G and B is linearised and
// weighted 0.2126 / 0.7152 / 0.0722; alpha is ignored. Lightness work happens in the
// standard HSL model, computed in doubles so a round trip does not drift.

#include <QList>
#include <QRgb>

namespace halvex {

inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kInk = 0xFF111111;  // the neutral dark ink used on light fills

struct Hsl {
    double hue = 0;         // degrees, 0 ≤ hue < 360
    double saturation = 0;  // 0–1
    double lightness = 0;   // 0–1
    double alpha = 1;       // 0–1
};

Hsl toHsl(QRgb colour);
QRgb fromHsl(const Hsl& hsl);  // channels rounded to the nearest 8-bit value

// The colour with the given alpha (0–1, rounded to 8 bits).
QRgb withAlpha(QRgb colour, double alpha);

double relativeLuminance(QRgb colour);

// (L of the lighter + 0.05) / (L of the darker + 0.05): 1 for equal colours, 21 at most.
double contrastRatio(QRgb a, QRgb b);

// The colour itself when opaque, else composited source-over onto the background.
QRgb flatten(QRgb colour, QRgb background);

// White when white reads at least as well as black on the background, else black.
QRgb onColor(QRgb background);

// The colour (composited onto the background) moved in 0.01 HSL lightness steps — darker
// on a light background, lighter on a dark one — until it reaches `minimum` against the
// background; at most 100 steps, then onColor(background).
QRgb ensureContrast(QRgb colour, QRgb background, double minimum = 4.5);

// White or black, whichever has the better worst-case ratio over the fills (ties: white).
QRgb onColors(const QList<QRgb>& fills);

// A dark ink that keeps the colour's hue, or #FF111111 for greys and when it would not
// reach 4.5 against the colour.
QRgb darkInkFor(QRgb colour);

// Ink readable (3.0) on every fill: white, else a hue-matched dark ink, else onColors.
QRgb onBrandColors(const QList<QRgb>& fills);
QRgb onBrandColor(QRgb fill);

// The fill with its lightness moved 0.12 away from its ink: darker under white ink,
// lighter under dark ink; clamped to 0–1.
QRgb tonalPartner(QRgb fill);

// A brand colour fit to carry white text: colours where white reaches 3.0 already, and
// colours light enough for dark ink (white below 2.0), come back unchanged; the band in
// between is darkened in 0.005 lightness steps until white reaches 3.0.
QRgb brandFill(QRgb colour);

}  // namespace halvex
