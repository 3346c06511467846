/*
 * Resolves a palette in one pass: the neutrals are picked by brightness, then the brand, error and
 * success colours are fitted to them. The neutrals have to be assigned first because the contrast
 * steps read them back from the palette, and each "on" colour follows the fill it sits on.
 */
#include "core/theme/app_palette.h"

#include "core/branding/branding_service.h"
#include "core/branding/contrast.h"

namespace halvex {
namespace {

constexpr QRgb kErrorRed = 0xFFD32F2F;
constexpr QRgb kSuccessGreen = 0xFF15803D;
constexpr double kOutlineThreshold = 1.25;

struct Neutrals {
    QRgb background, surface, surfaceVariant, controlOutline, outline, textPrimary, textMuted;
};

constexpr Neutrals kLight{0xFFFFFFFF, 0xFFFFFFFF, 0xFFF3F4F6, 0xFF7B828E, 0xFFE5E7EB, 0xFF111111, 0xFF4B5563};
constexpr Neutrals kDark{0xFF0A0A0A, 0xFF161616, 0xFF1C1D21, 0xFF7B828E, 0xFF262626, 0xFFF5F5F5, 0xFFB0B7C3};

}  // namespace

AppPalette AppPalette::resolve(Brightness brightness, const Branding& branding) {
    const Neutrals& n = brightness == Brightness::light ? kLight : kDark;
    AppPalette p;
    p.brightness = brightness;
    p.background = n.background;
    p.surface = n.surface;
    p.surfaceVariant = n.surfaceVariant;
    p.controlOutline = n.controlOutline;
    p.outline = n.outline;
    p.textPrimary = n.textPrimary;
    p.textMuted = n.textMuted;
    const QRgb primary = flatten(branding.primaryColor(), p.background);
    // The namespace qualifier is needed: inside this class the plain name finds the colour member,
    // not the function.
    p.brandFill = halvex::brandFill(primary);
    p.onBrandFill = onBrandColors({p.brandFill, tonalPartner(p.brandFill)});
    // In both themes surfaceVariant is the neutral ground closest to mid-grey (F3F4F6 against
    // white, 1C1D21 against 161616 and 0A0A0A), so it is the hardest one to stand out from.
    p.brandAccent = ensureContrast(primary, p.surfaceVariant);
    p.onBrandAccent = onBrandColor(p.brandAccent);
    p.error = ensureContrast(kErrorRed, p.surfaceVariant);
    p.success = ensureContrast(kSuccessGreen, p.surfaceVariant);
    p.onBackground = onColor(p.background);
    return p;
}

AppPalette AppPalette::resolve(Brightness brightness) {
    return resolve(brightness, BrandingService::instance().current());
}

QRgb AppPalette::tint(QRgb colour, double amount, std::optional<QRgb> on) const {
    return flatten(withAlpha(colour, amount), on.value_or(surface));
}

QRgb AppPalette::onTint(QRgb colour, double amount, std::optional<QRgb> on) const {
    // Uses the same amount and ground as tint(), so the colour is checked against the very
    // background it will be drawn on.
    return ensureContrast(colour, tint(colour, amount, on));
}

std::optional<BorderSide> AppPalette::brandOutline() const {
    // Equal colours have a ratio of 1, so a white fill on the white light background gets an
    // outline.
    if (contrastRatio(brandFill, background) >= kOutlineThreshold) return std::nullopt;
    return BorderSide{1, outline};
}

QRgb AppColors::primary() { return BrandingService::instance().current().primaryColor(); }
QRgb AppColors::secondary() { return BrandingService::instance().current().secondaryColor(); }

std::optional<Border> AppColors::asBorder(const std::optional<BorderSide>& side) {
    if (!side) return std::nullopt;
    return Border{*side, *side, *side, *side};
}

}  // namespace halvex
