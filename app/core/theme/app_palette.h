#pragma once
// The fourteen resolved colours of a theme, derived from the branding in force so that
// any brand colour stays readable, and the helpers screens use with them.

#include <QRgb>
#include <optional>

#include "core/branding/branding.h"

namespace halvex {

enum class Brightness { light, dark };

struct ThemeData;

// One edge of a border.
struct BorderSide {
    double width = 1;
    QRgb color = 0;
    friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

// The same side on all four edges.
struct Border {
    BorderSide top, right, bottom, left;
    friend bool operator==(const Border&, const Border&) = default;
};

struct AppPalette {
    Brightness brightness = Brightness::light;
    QRgb background = 0;
    QRgb surface = 0;
    QRgb surfaceVariant = 0;
    QRgb controlOutline = 0;
    QRgb outline = 0;
    QRgb textPrimary = 0;
    QRgb textMuted = 0;
    QRgb brandFill = 0;
    QRgb onBrandFill = 0;
    QRgb brandAccent = 0;
    QRgb onBrandAccent = 0;
    QRgb error = 0;
    QRgb success = 0;
    QRgb onBackground = 0;

    // The palette for a brightness from a branding record / from the branding in force.
    static AppPalette resolve(Brightness brightness, const Branding& branding);
    static AppPalette resolve(Brightness brightness);
    // The palette attached to a theme, or the one resolved for its brightness.
    static AppPalette of(const ThemeData& theme);

    // The colour at alpha `amount`, composited over `on` (the surface when none).
    QRgb tint(QRgb colour, double amount = 0.12, std::optional<QRgb> on = {}) const;
    // The colour made readable on its own tint.
    QRgb onTint(QRgb colour, double amount = 0.12, std::optional<QRgb> on = {}) const;
    // A 1-wide `outline` side when the brand fill nearly vanishes into the background.
    std::optional<BorderSide> brandOutline() const;

    friend bool operator==(const AppPalette&, const AppPalette&) = default;
};

// The raw brand colours of the record in force (for gradients and the light scheme).
struct AppColors {
    static QRgb primary();
    static QRgb secondary();
    static std::optional<Border> asBorder(const std::optional<BorderSide>& side);
};

}  // namespace halvex
