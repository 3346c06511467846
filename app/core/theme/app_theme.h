/*
 * Carries colours from the branding to QML in three steps: a palette is resolved for a brightness,
 * AppTheme::build spreads it over the roles of a ThemeData, and the AppTheme singleton publishes
 * that value. ThemeData has no change signals of its own; a new theme is a new value. The switch
 * setDark() and the branding-driven rebuild() are the two ways to replace it after construction,
 * and both end in themeChanged. A new colour role needs a field, a property and an assignment in
 * build().
 */
#pragma once
// The two application themes, built from the palette of the branding in force, and the
// QML singleton every screen takes its colours and text sizes from.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <optional>

#include "core/theme/app_palette.h"

// Forward declarations are enough because create() takes these types only by pointer.
class QQmlEngine;
class QJSEngine;

namespace halvex {

// Every colour role of a theme, resolved. Screens read these through `AppTheme.data`.
struct ThemeData {
    // Makes the struct readable from QML by value, without a QObject. The properties are CONSTANT
    // since a single role never changes by itself; bindings update when AppTheme hands out a new
    // value. The macro leaves the access level private, which is why public: has to come before
    // the fields.
    Q_GADGET
    QML_VALUE_TYPE(themeData)
    Q_PROPERTY(bool dark MEMBER dark CONSTANT)
    // Palette.
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant CONSTANT)
    Q_PROPERTY(QColor controlOutline MEMBER controlOutline CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textMuted MEMBER textMuted CONSTANT)
    Q_PROPERTY(QColor brandFill MEMBER brandFill CONSTANT)
    Q_PROPERTY(QColor onBrandFill MEMBER onBrandFill CONSTANT)
    Q_PROPERTY(QColor brandAccent MEMBER brandAccent CONSTANT)
    Q_PROPERTY(QColor onBrandAccent MEMBER onBrandAccent CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    // Colour scheme.
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    // Page, top bar, dividers, cards.
    Q_PROPERTY(QColor topBarBackground MEMBER topBarBackground CONSTANT)
    Q_PROPERTY(QColor topBarForeground MEMBER topBarForeground CONSTANT)
    Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
    Q_PROPERTY(double dividerThickness MEMBER dividerThickness CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)
    Q_PROPERTY(double cardRadius MEMBER cardRadius CONSTANT)
    // Buttons.
    Q_PROPERTY(QColor buttonFill MEMBER buttonFill CONSTANT)
    Q_PROPERTY(QColor buttonText MEMBER buttonText CONSTANT)
    Q_PROPERTY(QColor buttonBorder MEMBER buttonBorder CONSTANT)
    Q_PROPERTY(double buttonBorderWidth MEMBER buttonBorderWidth CONSTANT)
    Q_PROPERTY(double buttonRadius MEMBER buttonRadius CONSTANT)
    Q_PROPERTY(QColor outlinedButtonText MEMBER outlinedButtonText CONSTANT)
    Q_PROPERTY(QColor outlinedButtonBorder MEMBER outlinedButtonBorder CONSTANT)
    Q_PROPERTY(QColor textButton MEMBER textButton CONSTANT)
    // Text fields.
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill CONSTANT)
    Q_PROPERTY(QColor fieldBorder MEMBER fieldBorder CONSTANT)
    Q_PROPERTY(double fieldBorderWidth MEMBER fieldBorderWidth CONSTANT)
    Q_PROPERTY(QColor fieldDisabledBorder MEMBER fieldDisabledBorder CONSTANT)
    Q_PROPERTY(QColor fieldFocusedBorder MEMBER fieldFocusedBorder CONSTANT)
    Q_PROPERTY(double fieldFocusedBorderWidth MEMBER fieldFocusedBorderWidth CONSTANT)
    Q_PROPERTY(QColor fieldErrorBorder MEMBER fieldErrorBorder CONSTANT)
    Q_PROPERTY(double fieldErrorBorderWidth MEMBER fieldErrorBorderWidth CONSTANT)
    Q_PROPERTY(double fieldErrorFocusedBorderWidth MEMBER fieldErrorFocusedBorderWidth CONSTANT)
    Q_PROPERTY(double fieldRadius MEMBER fieldRadius CONSTANT)
    Q_PROPERTY(QColor fieldLabel MEMBER fieldLabel CONSTANT)
    Q_PROPERTY(QColor fieldFocusedLabel MEMBER fieldFocusedLabel CONSTANT)
    Q_PROPERTY(QColor fieldErrorLabel MEMBER fieldErrorLabel CONSTANT)
    // Selection and progress.
    Q_PROPERTY(QColor cursor MEMBER cursor CONSTANT)
    Q_PROPERTY(QColor selection MEMBER selection CONSTANT)
    Q_PROPERTY(QColor progress MEMBER progress CONSTANT)
    Q_PROPERTY(QColor progressTrack MEMBER progressTrack CONSTANT)
    // Switches, radio buttons, check boxes.
    Q_PROPERTY(QColor switchThumbOn MEMBER switchThumbOn CONSTANT)
    Q_PROPERTY(QColor switchThumbOff MEMBER switchThumbOff CONSTANT)
    Q_PROPERTY(QColor switchTrackOn MEMBER switchTrackOn CONSTANT)
    Q_PROPERTY(QColor switchTrackOff MEMBER switchTrackOff CONSTANT)
    Q_PROPERTY(QColor switchTrackDisabled MEMBER switchTrackDisabled CONSTANT)
    Q_PROPERTY(QColor switchTrackOutlineOn MEMBER switchTrackOutlineOn CONSTANT)
    Q_PROPERTY(QColor switchTrackOutlineOff MEMBER switchTrackOutlineOff CONSTANT)
    Q_PROPERTY(QColor radioDisabled MEMBER radioDisabled CONSTANT)
    Q_PROPERTY(QColor radioSelected MEMBER radioSelected CONSTANT)
    Q_PROPERTY(QColor radioIdle MEMBER radioIdle CONSTANT)
    Q_PROPERTY(QColor checkFill MEMBER checkFill CONSTANT)
    Q_PROPERTY(QColor checkTick MEMBER checkTick CONSTANT)
    Q_PROPERTY(QColor checkSide MEMBER checkSide CONSTANT)
    Q_PROPERTY(double checkSideWidth MEMBER checkSideWidth CONSTANT)
    // Navigation.
    Q_PROPERTY(QColor navBackground MEMBER navBackground CONSTANT)
    Q_PROPERTY(QColor navIndicator MEMBER navIndicator CONSTANT)
    Q_PROPERTY(QColor navSelectedIcon MEMBER navSelectedIcon CONSTANT)
    Q_PROPERTY(QColor navSelectedLabel MEMBER navSelectedLabel CONSTANT)
    Q_PROPERTY(QColor navIcon MEMBER navIcon CONSTANT)
    Q_PROPERTY(QColor navLabel MEMBER navLabel CONSTANT)
    Q_PROPERTY(QColor fabFill MEMBER fabFill CONSTANT)
    Q_PROPERTY(QColor fabIcon MEMBER fabIcon CONSTANT)
    // Chips, dialogs, snack bars, list tiles.
    Q_PROPERTY(QColor chip MEMBER chip CONSTANT)
    Q_PROPERTY(QColor chipSelected MEMBER chipSelected CONSTANT)
    Q_PROPERTY(double chipRadius MEMBER chipRadius CONSTANT)
    Q_PROPERTY(QColor dialog MEMBER dialog CONSTANT)
    Q_PROPERTY(double dialogRadius MEMBER dialogRadius CONSTANT)
    Q_PROPERTY(QColor snackBar MEMBER snackBar CONSTANT)
    Q_PROPERTY(QColor snackBarText MEMBER snackBarText CONSTANT)
    Q_PROPERTY(double snackBarRadius MEMBER snackBarRadius CONSTANT)
    Q_PROPERTY(QColor tileText MEMBER tileText CONSTANT)
    Q_PROPERTY(QColor tileIcon MEMBER tileIcon CONSTANT)
    Q_PROPERTY(QColor tileSelected MEMBER tileSelected CONSTANT)
    // Text: sizes in pixels; colours where they differ from textPrimary.
    Q_PROPERTY(int headlineLarge MEMBER headlineLarge CONSTANT)
    Q_PROPERTY(int headlineMedium MEMBER headlineMedium CONSTANT)
    Q_PROPERTY(int headlineSmall MEMBER headlineSmall CONSTANT)
    Q_PROPERTY(int titleLarge MEMBER titleLarge CONSTANT)
    Q_PROPERTY(int titleMedium MEMBER titleMedium CONSTANT)
    Q_PROPERTY(int titleSmall MEMBER titleSmall CONSTANT)
    Q_PROPERTY(int bodyLarge MEMBER bodyLarge CONSTANT)
    Q_PROPERTY(int bodyMedium MEMBER bodyMedium CONSTANT)
    Q_PROPERTY(int bodySmall MEMBER bodySmall CONSTANT)
    Q_PROPERTY(int labelLarge MEMBER labelLarge CONSTANT)
    Q_PROPERTY(int labelMedium MEMBER labelMedium CONSTANT)
    Q_PROPERTY(int labelSmall MEMBER labelSmall CONSTANT)
    Q_PROPERTY(QColor bodySmallColor MEMBER bodySmallColor CONSTANT)
    Q_PROPERTY(QColor labelSmallColor MEMBER labelSmallColor CONSTANT)

public:
    // Empty in a default-constructed theme, in which case AppPalette::of() resolves one from
    // `dark`. It has no property, so QML cannot see it.
    std::optional<AppPalette> palette;  // attached by AppTheme::build
    // Has to agree with the brightness of the palette; build() sets both from the same source.
    bool dark = false;
    // The palette's colours converted from QRgb. Like every QColor here they are invalid until
    // build() fills them.
    QColor background, surface, surfaceVariant, controlOutline, outline, textPrimary, textMuted, brandFill,
        onBrandFill, brandAccent, onBrandAccent, error, success, onBackground;
    // Mostly second names for palette colours: primary is brandFill and onSurface is textPrimary.
    // Only secondary, onSecondary and onError are worked out separately.
    QColor primary, onPrimary, secondary, onSecondary, onSurface, onSurfaceVariant, onError, outlineVariant;
    QColor topBarBackground, topBarForeground, divider;
    // Sizes with a value given here are not touched by build(), so they are the same in light and
    // dark. The button border width is the one exception.
    double dividerThickness = 0.5;
    QColor card, cardBorder;
    double cardRadius = 14;
    QColor buttonFill, buttonText, buttonBorder;
    // The border width becomes 1 when the brand fill is too close to the background to be seen,
    // and stays 0 otherwise.
    double buttonBorderWidth = 0, buttonRadius = 12;
    QColor outlinedButtonText, outlinedButtonBorder, textButton;
    QColor fieldFill, fieldBorder;
    // The widths tell the field states apart: 1.2 at rest, 1.5 with an error and 2.5 with focus. A
    // focused field with an error is also 2.5 wide, so there only the colour marks the error.
    double fieldBorderWidth = 1.2;
    QColor fieldDisabledBorder, fieldFocusedBorder;
    double fieldFocusedBorderWidth = 2.5;
    QColor fieldErrorBorder;
    double fieldErrorBorderWidth = 1.5, fieldErrorFocusedBorderWidth = 2.5, fieldRadius = 12;
    QColor fieldLabel, fieldFocusedLabel, fieldErrorLabel;
    // The cursor and the progress bar use the accent as it is; the selection is the same accent at
    // 30 percent opacity.
    QColor cursor, selection, progress, progressTrack;
    // When on, the track is filled with the accent and its outline is transparent. When off, the
    // fill is a faint neutral, so the outline is what makes the shape visible.
    QColor switchThumbOn, switchThumbOff, switchTrackOn, switchTrackOff, switchTrackDisabled,
        switchTrackOutlineOn, switchTrackOutlineOff;
    QColor radioDisabled, radioSelected, radioIdle;
    QColor checkFill, checkTick, checkSide;
    double checkSideWidth = 1.5;
    // The indicator is the accent at 14 percent over the surface, and a selected chip uses the
    // same colour.
    QColor navBackground, navIndicator, navSelectedIcon, navSelectedLabel, navIcon, navLabel, fabFill,
        fabIcon;
    QColor chip, chipSelected;
    double chipRadius = 20;
    QColor dialog;
    double dialogRadius = 20;
    // Set against the rest of the theme: a dark bar in the light theme and a light one in the dark
    // theme.
    QColor snackBar, snackBarText;
    double snackBarRadius = 10;
    QColor tileText, tileIcon, tileSelected;
    int headlineLarge = 28, headlineMedium = 24, headlineSmall = 20;
    int titleLarge = 18, titleMedium = 16, titleSmall = 14;
    int bodyLarge = 16, bodyMedium = 14, bodySmall = 12;
    int labelLarge = 14, labelMedium = 12, labelSmall = 11;
    // Only these two text styles have a colour of their own, and both are the muted text colour.
    QColor bodySmallColor, labelSmallColor;

    // Compares only the inputs of build(), since every other role is derived from them or fixed.
    // If build() ever takes a further input it must be compared here too, or rebuild() will
    // mistake a changed theme for the same one and skip the signal. Fields altered by hand after
    // build() are not noticed.
    bool operator==(const ThemeData& other) const {
        return palette == other.palette && secondary == other.secondary;
    }
};

// Holds the theme in force for QML. `dark` is chosen by the shell (from the settings);
// the theme is rebuilt from the branding in force whenever either changes, and `data`
// changes as a whole so every binding on it redraws at once.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
    Q_PROPERTY(halvex::ThemeData data READ data NOTIFY themeChanged)
    // The dark theme whatever `dark` says, for screens that are always dark (sign-in).
    Q_PROPERTY(halvex::ThemeData darkData READ darkData NOTIFY themeChanged)
    Q_PROPERTY(int revision READ revision NOTIFY themeChanged)
public:
    // Not default-constructible on purpose: QML must take the app-wide instance from
    // create() rather than build its own.
    explicit AppTheme(QObject* parent);

    // The one app-wide instance, following BrandingService::instance().
    static AppTheme& instance();
    // The factory QML calls for the singleton. It returns the shared instance and makes no use of
    // either engine argument.
    static AppTheme* create(QQmlEngine*, QJSEngine*);

    // Builds a theme from a palette; `secondaryColor` is the brand's raw secondary colour.
    static ThemeData build(const AppPalette& palette, QRgb secondaryColor);
    // Built afresh from the branding in force at each call; nothing is cached.
    static ThemeData lightTheme();
    // The brand's secondary colour has no effect on this one, because build() replaces it in dark
    // themes.
    static ThemeData darkTheme();

    bool dark() const { return _dark; }
    // Setting the value already in force does nothing: no rebuild, no new revision and no signal.
    void setDark(bool dark);
    // The reference is to the member that the next change overwrites, so take a copy to keep a
    // theme.
    const ThemeData& data() const { return _data; }
    // While the app is light, each read builds a complete dark theme, so read it once and keep it
    // rather than once per colour. While the app is dark it is a copy of the current theme.
    ThemeData darkData() const { return _dark ? _data : darkTheme(); }
    // Starts at 0 and goes up by one with each replaced theme. A rebuild that finds no difference
    // leaves it alone.
    int revision() const { return _revision; }

    // Recomputes from the branding in force; emits themeChanged when anything differs.
    Q_INVOKABLE void rebuild();

signals:
    // Shared by all four properties, so each change makes QML read all of them again, including
    // those that kept their value.
    void themeChanged();

private:
    // Says which theme _data holds; the two are always changed together, before the signal goes
    // out.
    bool _dark = false;
    ThemeData _data;
    int _revision = 0;
};

}  // namespace halvex
