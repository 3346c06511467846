/*
 * Does the colour arithmetic behind readable brand colours: conversion to and from HSL, luminance
 * and contrast ratios, and the choice of text colours and fills. The choosing functions share one
 * pattern: they move only the lightness, convert back to RGB and measure the rounded colour, so a
 * limit is tested on what will be drawn. Contrast ignores alpha, so translucent colours need
 * flatten first, as ensureContrast does for its foreground.
 */
#include "core/branding/contrast.h"

#include <algorithm>
#include <cmath>

namespace halvex {
namespace {

double channel(int value) { return value / 255.0; }

int toByte(double unit) { return std::clamp(int(std::lround(unit * 255.0)), 0, 255); }

double linearise(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Gives one RGB channel from the hue as a fraction of a turn: rising from p to q over the first
// sixth, q up to a half, falling back to p by two thirds. The caller shifts t by a third per
// channel, hence the wrap.
double hueToChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

QRgb withLightness(const Hsl& hsl, double lightness) {
    Hsl moved = hsl;
    moved.lightness = std::clamp(lightness, 0.0, 1.0);
    return fromHsl(moved);
}

}  // namespace

Hsl toHsl(QRgb colour) {
    const double r = channel(qRed(colour)), g = channel(qGreen(colour)), b = channel(qBlue(colour));
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double delta = max - min;
    Hsl hsl;
    hsl.alpha = channel(qAlpha(colour));
    hsl.lightness = (max + min) / 2;
    if (delta == 0) return hsl;
    // The divisor is zero only for pure black or white, which have no delta and returned above.
    // For #2563EB, delta is 0.776 and lightness 0.533, giving saturation 0.83 and, further down, a
    // hue near 221.
    hsl.saturation = delta / (1 - std::abs(2 * hsl.lightness - 1));
    double hue;
    if (max == r)
        hue = std::fmod((g - b) / delta, 6.0);
    else if (max == g)
        hue = (b - r) / delta + 2;
    else
        hue = (r - g) / delta + 4;
    hue *= 60;
    if (hue < 0) hue += 360;
    hsl.hue = hue;
    return hsl;
}

QRgb fromHsl(const Hsl& hsl) {
    const double l = std::clamp(hsl.lightness, 0.0, 1.0);
    const double s = std::clamp(hsl.saturation, 0.0, 1.0);
    const int alpha = toByte(hsl.alpha);
    if (s == 0) {
        const int grey = toByte(l);
        return qRgba(grey, grey, grey, alpha);
    }
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    const double h = std::fmod(hsl.hue, 360.0) / 360.0;
    return qRgba(toByte(hueToChannel(p, q, h + 1.0 / 3)), toByte(hueToChannel(p, q, h)),
                 toByte(hueToChannel(p, q, h - 1.0 / 3)), alpha);
}

QRgb withAlpha(QRgb colour, double alpha) {
    return qRgba(qRed(colour), qGreen(colour), qBlue(colour), toByte(alpha));
}

double relativeLuminance(QRgb colour) {
    return 0.2126 * linearise(channel(qRed(colour))) + 0.7152 * linearise(channel(qGreen(colour))) +
           0.0722 * linearise(channel(qBlue(colour)));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb flatten(QRgb colour, QRgb background) {
    const int a = qAlpha(colour);
    if (a == 255) return colour;
    const double src = a / 255.0;
    const double dst = qAlpha(background) / 255.0;
    const double out = src + dst * (1 - src);
    // Both colours are fully transparent here, and mix would divide by zero.
    if (out <= 0) return qRgba(0, 0, 0, 0);
    auto mix = [&](int c, int bg) { return toByte((c / 255.0 * src + bg / 255.0 * dst * (1 - src)) / out); };
    return qRgba(mix(qRed(colour), qRed(background)), mix(qGreen(colour), qGreen(background)),
                 mix(qBlue(colour), qBlue(background)), toByte(out));
}

QRgb onColor(QRgb background) {
    return contrastRatio(kWhite, background) >= contrastRatio(kBlack, background) ? kWhite : kBlack;
}

// Walks away from the background in steps of 0.01 and returns the first lightness that passes, so
// the colour moves as little as possible: from 0.53 it tries 0.54, 0.55 and so on over a dark
// background. If the walk ends without a match, onColor decides and `minimum` is not tested again.
QRgb ensureContrast(QRgb colour, QRgb background, double minimum) {
    const QRgb start = flatten(colour, background);
    if (contrastRatio(start, background) >= minimum) return start;
    const double step = onColor(background) == kBlack ? -0.01 : 0.01;
    const Hsl hsl = toHsl(start);
    for (int i = 1; i <= 100; ++i) {
        const double lightness = std::clamp(hsl.lightness + step * i, 0.0, 1.0);
        const QRgb candidate = withLightness(hsl, lightness);
        if (contrastRatio(candidate, background) >= minimum) return candidate;
        if (lightness <= 0 || lightness >= 1) break;
    }
    return onColor(background);
}

QRgb onColors(const QList<QRgb>& fills) {
    // 21 is the largest possible ratio, 1.05 / 0.05, so the first fill replaces it if lower. A
    // tie, including an empty list, gives kWhite.
    double worstWhite = 21, worstBlack = 21;
    for (QRgb fill : fills) {
        worstWhite = std::min(worstWhite, contrastRatio(kWhite, fill));
        worstBlack = std::min(worstBlack, contrastRatio(kBlack, fill));
    }
    return worstBlack <= worstWhite ? kWhite : kBlack;
}

QRgb darkInkFor(QRgb colour) {
    Hsl hsl = toHsl(colour);
    // Near grey the hue rests on tiny channel differences, so a tint taken from it would be
    // arbitrary.
    if (hsl.saturation < 0.08) return kInk;
    hsl.saturation = std::min(hsl.saturation, 0.55);
    hsl.lightness = 0.11;
    const QRgb ink = fromHsl(hsl);
    return contrastRatio(ink, colour) >= 4.5 ? ink : kInk;
}

QRgb onBrandColors(const QList<QRgb>& fills) {
    auto readsOnAll = [&](QRgb ink) {
        return std::all_of(fills.begin(), fills.end(),
                           [&](QRgb fill) { return contrastRatio(ink, fill) >= 3.0; });
    };
    // White wins as soon as it reaches 3.0 on each fill, even where black would contrast more: a
    // fill at 3.5 against white and 6 against black gets white here but black from onColor.
    if (readsOnAll(kWhite) || fills.isEmpty()) return kWhite;
    QRgb darkest = fills.first();
    for (QRgb fill : fills)
        if (relativeLuminance(fill) < relativeLuminance(darkest)) darkest = fill;
    // Dark ink has its lowest contrast on the darkest fill, so the ink is derived from that one.
    const QRgb ink = darkInkFor(darkest);
    if (readsOnAll(ink)) return ink;
    return onColors(fills);
}

QRgb onBrandColor(QRgb fill) { return onBrandColors({fill}); }

QRgb tonalPartner(QRgb fill) {
    const Hsl hsl = toHsl(fill);
    // Moves away from the text colour, so text chosen for the fill does not lose contrast on its
    // partner.
    const double shift = onBrandColor(fill) == kWhite ? -0.12 : 0.12;
    return withLightness(hsl, hsl.lightness + shift);
}

QRgb brandFill(QRgb colour) {
    const double ratio = contrastRatio(kWhite, colour);
    // Only fills that narrowly miss 3.0 are darkened, in steps of 0.005 until white text passes.
    // Below 2.0 the colour stays as it is, and onBrandColor then turns to dark ink.
    if (ratio >= 3.0 || ratio < 2.0) return colour;
    const Hsl hsl = toHsl(colour);
    for (int i = 1;; ++i) {
        const double lightness = std::max(0.0, hsl.lightness - 0.005 * i);
        const QRgb candidate = withLightness(hsl, lightness);
        if (contrastRatio(kWhite, candidate) >= 3.0) return candidate;
        if (lightness <= 0) return colour;
    }
}

}  // namespace halvex
