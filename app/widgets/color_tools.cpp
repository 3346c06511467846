/*
 * Adapts the QRgb colour functions of the contrast header to QColor, so QML can call them. Each
 * method unpacks its colours, calls one or two of those functions and wraps the result again. The
 * halvex:: prefix is needed because a plain call would find the member of the same name.
 */
#include "widgets/color_tools.h"

#include <QQmlEngine>

#include "core/branding/contrast.h"

namespace halvex {

namespace {

// fromRgba keeps the alpha; the QColor constructor taking a QRgb would make the colour opaque.
QColor rgba(QRgb value) { return QColor::fromRgba(value); }

}  // namespace

ColorTools* ColorTools::create(QQmlEngine*, QJSEngine*) {
    static auto* tools = new ColorTools(nullptr);
    // Without this the QML engine would delete the shared object, and the static pointer would
    // dangle.
    QQmlEngine::setObjectOwnership(tools, QQmlEngine::CppOwnership);
    return tools;
}

QColor ColorTools::withAlpha(const QColor& colour, double alpha) {
    return rgba(halvex::withAlpha(colour.rgba(), alpha));
}

QColor ColorTools::ensureContrast(const QColor& colour, const QColor& background, double minimum) {
    return rgba(halvex::ensureContrast(colour.rgba(), background.rgba(), minimum));
}

QColor ColorTools::onColor(const QColor& background) { return rgba(halvex::onColor(background.rgba())); }

QColor ColorTools::onBrandColor(const QColor& fill) { return rgba(halvex::onBrandColor(fill.rgba())); }

QColor ColorTools::onBrandColors(const QVariantList& fills) {
    QList<QRgb> values;
    for (const QVariant& fill : fills) values.append(fill.value<QColor>().rgba());
    return rgba(halvex::onBrandColors(values));
}

QColor ColorTools::tonalPartner(const QColor& fill) { return rgba(halvex::tonalPartner(fill.rgba())); }

QColor ColorTools::brandFill(const QColor& colour) { return rgba(halvex::brandFill(colour.rgba())); }

QColor ColorTools::flatten(const QColor& colour, const QColor& background) {
    return rgba(halvex::flatten(colour.rgba(), background.rgba()));
}

QColor ColorTools::tint(const QColor& colour, double amount, const QColor& on) {
    return rgba(halvex::flatten(halvex::withAlpha(colour.rgba(), amount), on.rgba()));
}

QColor ColorTools::onTint(const QColor& colour, double amount, const QColor& on) {
    // Contrast is measured against the finished tint, not against the bare background.
    return rgba(halvex::ensureContrast(colour.rgba(), tint(colour, amount, on).rgba()));
}

QColor ColorTools::hairline(const QColor& band, const QColor& outline) {
    // An unset QColor is invalid yet reports full alpha, so both checks are needed.
    if (!band.isValid() || band.alpha() == 0) return outline;
    // The alphas are 20/255, about 8%, and 26/255, about 10%.
    return halvex::onColor(band.rgba()) == kBlack ? rgba(0x14000000) : rgba(0x1AFFFFFF);
}

}  // namespace halvex
