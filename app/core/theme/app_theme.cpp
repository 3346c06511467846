/*
 * Turns a palette into the full set of colour roles and keeps the current result in one app-wide
 * object. A change of branding or of the dark switch builds a new ThemeData, replaces the old one
 * whole, raises the revision and then signals. A branding change that leaves the theme equal stops
 * before the replacement, so nothing is redrawn.
 */
#include "core/theme/app_theme.h"

#include <QQmlEngine>

#include "core/branding/branding_service.h"
#include "core/branding/contrast.h"

namespace halvex {
namespace {

QColor rgba(QRgb value) { return QColor::fromRgba(value); }

}  // namespace

// The palette colours are converted first because most later roles are copied from those fields of
// t; moving a role above them would copy an invalid colour.
ThemeData AppTheme::build(const AppPalette& p, QRgb secondaryColor) {
    ThemeData t;
    t.palette = p;
    t.dark = p.brightness == Brightness::dark;
    t.background = rgba(p.background);
    t.surface = rgba(p.surface);
    t.surfaceVariant = rgba(p.surfaceVariant);
    t.controlOutline = rgba(p.controlOutline);
    t.outline = rgba(p.outline);
    t.textPrimary = rgba(p.textPrimary);
    t.textMuted = rgba(p.textMuted);
    t.brandFill = rgba(p.brandFill);
    t.onBrandFill = rgba(p.onBrandFill);
    t.brandAccent = rgba(p.brandAccent);
    t.onBrandAccent = rgba(p.onBrandAccent);
    t.error = rgba(p.error);
    t.success = rgba(p.success);
    t.onBackground = rgba(p.onBackground);

    // The brand's secondary colour is used unadjusted and only in the light theme; the dark one
    // takes the muted text colour instead.
    const QRgb secondary = t.dark ? p.textMuted : secondaryColor;
    t.primary = t.brandFill;
    t.onPrimary = t.onBrandFill;
    t.secondary = rgba(secondary);
    t.onSecondary = rgba(onBrandColor(secondary));
    t.onSurface = t.textPrimary;
    t.onSurfaceVariant = t.textMuted;
    t.onError = rgba(onColor(p.error));
    t.outlineVariant = t.outline;

    t.topBarBackground = t.background;
    t.topBarForeground = t.textPrimary;
    t.divider = t.outline;
    t.card = t.surface;
    t.cardBorder = t.outline;

    t.buttonFill = t.brandFill;
    t.buttonText = t.onBrandFill;
    const auto outline = p.brandOutline();
    // Without an outline the border is both transparent and zero wide.
    t.buttonBorder = outline ? rgba(outline->color) : QColor(Qt::transparent);
    t.buttonBorderWidth = outline ? outline->width : 0;
    t.outlinedButtonText = t.textPrimary;
    t.outlinedButtonBorder = t.controlOutline;
    t.textButton = t.brandAccent;

    t.fieldFill = t.surfaceVariant;
    t.fieldBorder = t.controlOutline;
    t.fieldDisabledBorder = t.outline;
    t.fieldFocusedBorder = t.brandAccent;
    t.fieldErrorBorder = t.error;
    t.fieldLabel = t.textMuted;
    t.fieldFocusedLabel = t.brandAccent;
    t.fieldErrorLabel = t.error;

    t.cursor = t.brandAccent;
    // Keeps its alpha, so what lies under the selection shows through. The navigation indicator
    // below is blended over the surface instead and comes out opaque.
    t.selection = rgba(withAlpha(p.brandAccent, 0.3));
    t.progress = t.brandAccent;
    t.progressTrack = t.outline;

    t.switchThumbOn = t.onBrandAccent;
    t.switchThumbOff = t.controlOutline;
    t.switchTrackOn = t.brandAccent;
    t.switchTrackOff = t.surfaceVariant;
    t.switchTrackDisabled = t.outline;
    t.switchTrackOutlineOn = QColor(Qt::transparent);
    t.switchTrackOutlineOff = t.controlOutline;
    t.radioDisabled = t.outline;
    t.radioSelected = t.brandAccent;
    t.radioIdle = t.textMuted;
    t.checkFill = t.brandAccent;
    t.checkTick = t.onBrandAccent;
    t.checkSide = t.controlOutline;

    const QColor indicator = rgba(p.tint(p.brandAccent, 0.14));
    t.navBackground = t.surface;
    t.navIndicator = indicator;
    t.navSelectedIcon = t.brandAccent;
    t.navSelectedLabel = t.textPrimary;
    t.navIcon = t.textMuted;
    t.navLabel = t.textMuted;
    t.fabFill = t.brandFill;
    t.fabIcon = t.onBrandFill;

    t.chip = t.surfaceVariant;
    t.chipSelected = indicator;
    t.dialog = t.surface;
    // An inverted bar: its ground is the same value as the theme's own primary text colour.
    const QRgb snack = t.dark ? 0xFFF5F5F5 : 0xFF111111;
    t.snackBar = rgba(snack);
    t.snackBarText = rgba(onColor(snack));
    t.tileText = t.textPrimary;
    t.tileIcon = t.textMuted;
    t.tileSelected = t.brandAccent;

    t.bodySmallColor = t.textMuted;
    t.labelSmallColor = t.textMuted;
    return t;
}

AppPalette AppPalette::of(const ThemeData& theme) {
    if (theme.palette) return *theme.palette;
    // A theme not made by build() may carry no palette, so one is resolved from the branding in
    // force now.
    return resolve(theme.dark ? Brightness::dark : Brightness::light);
}

ThemeData AppTheme::lightTheme() {
    return build(AppPalette::resolve(Brightness::light),
                 BrandingService::instance().current().secondaryColor());
}

ThemeData AppTheme::darkTheme() {
    return build(AppPalette::resolve(Brightness::dark),
                 BrandingService::instance().current().secondaryColor());
}

// Starts with the light theme to match the initial value of _dark.
AppTheme::AppTheme(QObject* parent) : QObject(parent), _data(lightTheme()) {
    connect(&BrandingService::instance(), &BrandingService::currentChanged, this, &AppTheme::rebuild);
}

AppTheme& AppTheme::instance() {
    // Allocated once and not deleted, so it cannot be destroyed at exit while something still uses
    // it.
    static auto* theme = new AppTheme(nullptr);
    return *theme;
}

AppTheme* AppTheme::create(QQmlEngine*, QJSEngine*) {
    AppTheme* theme = &instance();
    // Without this the QML engine would own the singleton and delete it, although C++ code shares
    // the same object.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void AppTheme::setDark(bool dark) {
    // No comparison of themes is needed after this check, since the two brightness values always
    // give different palettes.
    if (dark == _dark) return;
    _dark = dark;
    _data = _dark ? darkTheme() : lightTheme();
    ++_revision;
    emit themeChanged();
}

void AppTheme::rebuild() {
    ThemeData next = _dark ? darkTheme() : lightTheme();
    if (next == _data) return;
    _data = std::move(next);
    // Raised before the signal so that handlers already read the new number.
    ++_revision;
    emit themeChanged();
}

}  // namespace halvex
