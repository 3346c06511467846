// Contrast helpers, the palette and the themes built from it.

#include "core/branding/contrast.h"

#include <QTest>
#include <cmath>

#include "core/branding/branding.h"
#include "core/branding/branding_service.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_theme.h"

using namespace halvex;

namespace {

// These colours and those below carry a full alpha byte, so a comparison through hex() also checks
// that a result comes back opaque.
constexpr QRgb kPaleYellow = 0xFFFFF59D;
constexpr QRgb kLightGrey = 0xFFF3F4F6;
constexpr QRgb kDefaultBlue = 0xFF2563EB;
constexpr QRgb kHardYellow = 0xFFFFEB3B;
constexpr QRgb kGreen = 0xFF4CAF50;  // white on it: between 2.0 and 3.0

// Comparing as text makes a failed QCOMPARE print #AARRGGBB, where a bare QRgb would print as a
// decimal number.
QString hex(QRgb c) { return colorToHex(c); }

}  // namespace

// The slots contrastRatio, ensureContrast, brandFill and tonalPartner hide the free functions of
// the same names inside this class, so calls to those functions need the halvex:: prefix. A slot
// ending in _data fills the table for the slot it is named after, which then runs once per row.
class ContrastTest : public QObject {
    Q_OBJECT
private slots:
    // Steps of 5 reach both 0 and 255, giving 52 values per channel and 140608 colours in all. The
    // mismatches are counted and compared once, so a broken conversion gives one failure with its
    // extent instead of stopping at the first colour.
    void hslRoundTripIsExact() {
        int mismatches = 0;
        for (int r = 0; r < 256; r += 5)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 5) {
                    // The alpha of 200 has to survive the trip as well; a conversion that dropped
                    // it would make the whole grid mismatch.
                    const QRgb c = qRgba(r, g, b, 200);
                    if (fromHsl(toHsl(c)) != c) ++mismatches;
                }
        QCOMPARE(mismatches, 0);
        // Worked by hand for 37, 99, 235: lightness is (235 + 37) / 510 = 0.533, saturation is 198
        // / 255 divided by 1 - |2 * 0.533 - 1|, so 0.832, and hue is 60 * (4 + (37 - 99) / 198) =
        // 221.2 degrees.
        const Hsl blue = toHsl(kDefaultBlue);
        QVERIFY(std::abs(blue.hue - 221.2) < 0.1);
        QVERIFY(std::abs(blue.saturation - 0.832) < 0.001);
        QVERIFY(std::abs(blue.lightness - 0.533) < 0.001);
    }

    void contrastRatio_data() {
        QTest::addColumn<QRgb>("a");
        QTest::addColumn<QRgb>("b");
        QTest::addColumn<double>("expected");
        // The largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21.
        QTest::newRow("white on black") << kWhite << kBlack << 21.0;
        QTest::newRow("black on white, order free") << kBlack << kWhite << 21.0;
        QTest::newRow("a colour with itself") << kDefaultBlue << kDefaultBlue << 1.0;
        // A fully transparent white still counts as white, so a caller with a translucent colour
        // has to flatten it before measuring.
        QTest::newRow("alpha is ignored") << QRgb(0x00FFFFFF) << kBlack << 21.0;
        QTest::newRow("default blue on white") << kDefaultBlue << kWhite << 5.17;
    }
    void contrastRatio() {
        QFETCH(QRgb, a);
        QFETCH(QRgb, b);
        QFETCH(double, expected);
        // The tolerance of 0.01 allows for expected values written with two decimals, such as
        // 5.17.
        QVERIFY2(std::abs(halvex::contrastRatio(a, b) - expected) < 0.01,
                 qPrintable(QString::number(halvex::contrastRatio(a, b))));
    }

    void onColorPicksTheBetterInk_data() {
        QTest::addColumn<QRgb>("background");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("white") << kWhite << kBlack;
        QTest::newRow("black") << kBlack << kWhite;
        QTest::newRow("default blue") << kDefaultBlue << kWhite;
        QTest::newRow("hard yellow") << kHardYellow << kBlack;
        // Around the grey where both ratios meet (L ≈ 0.179): white wins up to it.
        QTest::newRow("grey just below the meeting point") << QRgb(0xFF757575) << kWhite;
        // One grey level decides it: on #757575 white has 4.61 and black 4.56, on #767676 white
        // has 4.54 and black 4.62.
        QTest::newRow("grey just above the meeting point") << QRgb(0xFF767676) << kBlack;
    }
    void onColorPicksTheBetterInk() {
        QFETCH(QRgb, background);
        QFETCH(QRgb, expected);
        QCOMPARE(hex(onColor(background)), hex(expected));
    }

    void flattenCompositesSourceOver() {
        QCOMPARE(hex(flatten(kDefaultBlue, kBlack)), hex(kDefaultBlue));
        // Alpha 0x80 is 128 of 255, so white keeps 255 - 128 = 127 per channel, which is 0x7F, and
        // the result is opaque.
        QCOMPARE(hex(flatten(0x80000000, kWhite)), QStringLiteral("#FF7F7F7F"));
        // At alpha 0 the colour's own channels must leave no trace; the background comes back as
        // it was.
        QCOMPARE(hex(flatten(0x00123456, kLightGrey)), hex(kLightGrey));
    }

    void ensureContrast() {
        // Already readable: unchanged.
        QCOMPARE(hex(halvex::ensureContrast(kDefaultBlue, kWhite)), hex(kDefaultBlue));
        // Half-transparent black over white is composited first (#FF7F7F7F, 4.0) and then darkened.
        const QRgb grey = halvex::ensureContrast(0x80000000, kWhite);
        // An opaque answer matters because the ratio ignores alpha: a translucent one could pass
        // the check and still be drawn too faint.
        QCOMPARE(qAlpha(grey), 255);
        QVERIFY(halvex::contrastRatio(grey, kWhite) >= 4.5);
        // A grey has no hue to keep, so moving its lightness must not bring in a tint.
        QCOMPARE(qRed(grey), qGreen(grey));

        // Pale yellow on the light variant surface: darkened step by step, keeping its hue,
        // and the step before the answer did not reach 4.5.
        const QRgb yellow = halvex::ensureContrast(kPaleYellow, kLightGrey);
        QVERIFY(halvex::contrastRatio(yellow, kLightGrey) >= 4.5);
        const Hsl start = toHsl(kPaleYellow), found = toHsl(yellow);
        // Rounding to 8-bit channels shifts the hue slightly as the colour darkens, hence two
        // degrees of room.
        QVERIFY(std::abs(found.hue - start.hue) < 2.0);
        // Recovers the number of 0.01 steps from the lightness difference. lround absorbs the
        // rounding of the found colour, whose lightness is not an exact multiple of a step away
        // from the start.
        const int steps = int(std::lround((start.lightness - found.lightness) / 0.01));
        QVERIFY(steps > 0 && steps <= 100);
        Hsl previous = start;
        // Counted from the starting colour and not back from the found one, so the rounding in the
        // found colour does not enter the step before it.
        previous.lightness = start.lightness - 0.01 * (steps - 1);
        QVERIFY(halvex::contrastRatio(fromHsl(previous), kLightGrey) < 4.5);

        // On a dark background the lightness goes up.
        const QRgb onDark = halvex::ensureContrast(0xFF1E3A8A, 0xFF0A0A0A);
        // Darkening would lose contrast on this background, so the search has to go the other way.
        QVERIFY(toHsl(onDark).lightness > toHsl(0xFF1E3A8A).lightness);
        QVERIFY(halvex::contrastRatio(onDark, 0xFF0A0A0A) >= 4.5);

        // Nothing reaches the minimum: onColor of the background.
        QCOMPARE(hex(halvex::ensureContrast(kPaleYellow, kLightGrey, 20.0)), hex(kBlack));
        // 21.5 is above 21, the highest ratio two colours can have, so no lightness can meet it
        // and the fall back is certain.
        QCOMPARE(hex(halvex::ensureContrast(kDefaultBlue, kBlack, 21.5)), hex(kWhite));
    }

    // A brand colour stays as it is at both ends: where white reaches 3.0 on it, as on the default
    // blue with 5.17, and where it is light enough for dark ink, as white itself. The band between
    // is darkened; white on the green has about 2.78.
    void brandFill_data() {
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<bool>("changed");
        QTest::newRow("default blue carries white") << kDefaultBlue << false;
        QTest::newRow("hard yellow is light enough for dark ink") << kHardYellow << false;
        QTest::newRow("white") << kWhite << false;
        QTest::newRow("green between 2.0 and 3.0") << kGreen << true;
        QTest::newRow("orange between 2.0 and 3.0") << QRgb(0xFFF57C00) << true;
    }
    void brandFill() {
        QFETCH(QRgb, colour);
        QFETCH(bool, changed);
        const QRgb fill = halvex::brandFill(colour);
        // An unchanged colour went through no darkening, so the checks on the last step below
        // would mean nothing for it.
        if (!changed) {
            QCOMPARE(hex(fill), hex(colour));
            return;
        }
        QVERIFY(halvex::contrastRatio(kWhite, fill) >= 3.0);
        // The least darkening that works: half a step less does not.
        Hsl before = toHsl(fill);
        // Raising the lightness by 0.005 goes back towards the original colour, where white must
        // still fall short of 3.0.
        before.lightness += 0.005;
        QVERIFY(halvex::contrastRatio(kWhite, fromHsl(before)) < 3.0);
        QVERIFY(toHsl(fill).lightness < toHsl(colour).lightness);
    }

    void inkOnBrandFills() {
        QCOMPARE(hex(onBrandColor(kDefaultBlue)), hex(kWhite));
        // A light grey fill: the neutral dark ink.
        QCOMPARE(hex(onBrandColor(0xFFE5E5E5)), hex(kInk));
        // A saturated light fill: a dark ink of its own hue.
        const QRgb ink = onBrandColor(kHardYellow);
        // Ruling out both neutral inks shows that the tinted one was chosen, before its hue and
        // lightness are measured.
        QVERIFY(ink != kInk && ink != kBlack);
        QVERIFY(halvex::contrastRatio(ink, kHardYellow) >= 4.5);
        // At such a low lightness the channels hold few distinct values, so rounding moves the hue
        // more than it does for a bright colour.
        QVERIFY(std::abs(toHsl(ink).hue - toHsl(kHardYellow).hue) < 3.0);
        QVERIFY(std::abs(toHsl(ink).lightness - 0.11) < 0.01);
        // Grey saturation threshold and the fall back when the tinted ink is too weak.
        QCOMPARE(hex(darkInkFor(0xFF808080)), hex(kInk));
        // The saturation here is 48 / 132, about 0.36, so this fill is no grey. It is simply too
        // dark for a dark ink of its own hue to stand out.
        QCOMPARE(hex(darkInkFor(0xFF3A2A5A)), hex(kInk));
        // Fills no ink reaches 3.0 on together: the better of white and black.
        QCOMPARE(hex(onBrandColors({kWhite, kBlack})), hex(onColors({kWhite, kBlack})));
        // Each ink has 21 on one fill and 1.0 on the other, so neither is better, and white is the
        // expected choice.
        QCOMPARE(hex(onColors({kWhite, kBlack})), hex(kWhite));  // tie
        // White has 1.0 on the white fill, while black stands out on both.
        QCOMPARE(hex(onColors({kHardYellow, kWhite})), hex(kBlack));
    }

    // The partner lies 0.12 of lightness away: blue goes down from 0.533 to 0.413, yellow goes up
    // from 0.616 to 0.736. Both start above one half, so the direction does not hang on that
    // middle value. The tolerance of 0.004 is about one 8-bit level.
    void tonalPartner() {
        const Hsl blue = toHsl(kDefaultBlue);
        QVERIFY(std::abs(toHsl(halvex::tonalPartner(kDefaultBlue)).lightness - (blue.lightness - 0.12)) <
                0.004);
        const Hsl yellow = toHsl(kHardYellow);
        QVERIFY(std::abs(toHsl(halvex::tonalPartner(kHardYellow)).lightness - (yellow.lightness + 0.12)) <
                0.004);
        // 0.98 + 0.12 would be 1.10.
        QCOMPARE(hex(halvex::tonalPartner(0xFFFAFAFA)), hex(kWhite));  // clamped at 1
        // 0.04 - 0.12 would be negative.
        QCOMPARE(hex(halvex::tonalPartner(0xFF0A0A0A)), hex(kBlack));  // clamped at 0
    }

    void paletteOfTheDefaultBrand() {
        const Branding brand;
        const AppPalette light = AppPalette::resolve(Brightness::light, brand);
        const AppPalette dark = AppPalette::resolve(Brightness::dark, brand);
        QCOMPARE(hex(light.background), QStringLiteral("#FFFFFFFF"));
        QCOMPARE(hex(dark.background), QStringLiteral("#FF0A0A0A"));
        QCOMPARE(hex(dark.surfaceVariant), QStringLiteral("#FF1C1D21"));
        QCOMPARE(hex(light.brandFill), hex(kDefaultBlue));
        QCOMPARE(hex(light.onBrandFill), hex(kWhite));
        QCOMPARE(hex(light.onBackground), hex(kBlack));
        QCOMPARE(hex(dark.onBackground), hex(kWhite));
        // The default blue stands clear of both pages, with 5.17 on the white one, so the fill
        // needs no border to be seen.
        QVERIFY(!light.brandOutline() && !dark.brandOutline());
        for (const AppPalette& p : {light, dark}) {
            QVERIFY(halvex::contrastRatio(p.brandAccent, p.surfaceVariant) >= 4.5);
            QVERIFY(halvex::contrastRatio(p.error, p.surfaceVariant) >= 4.5);
            QVERIFY(halvex::contrastRatio(p.success, p.surfaceVariant) >= 4.5);
            // The ink on the accent is held to 3.0, while the accent, error and success colours
            // above must reach 4.5 on the variant surface.
            QVERIFY(halvex::contrastRatio(p.onBrandAccent, p.brandAccent) >= 3.0);
        }
    }

    // The rows go to the extremes: white vanishes into the light page, near black into the dark
    // one, yellow and green are hard to read on light surfaces, and the red brings its own alpha.
    void paletteKeepsAnyBrandReadable_data() {
        QTest::addColumn<QRgb>("primary");
        QTest::newRow("hard yellow") << kHardYellow;
        QTest::newRow("white") << kWhite;
        QTest::newRow("near black") << QRgb(0xFF0B0B0B);
        QTest::newRow("half-transparent red") << QRgb(0x80FF0000);
        QTest::newRow("green") << kGreen;
    }
    void paletteKeepsAnyBrandReadable() {
        QFETCH(QRgb, primary);
        const Branding brand(QStringLiteral("Acme"), primary, 0xFF0F172A);
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            const AppPalette p = AppPalette::resolve(b, brand);
            QVERIFY(halvex::contrastRatio(p.onBrandFill, p.brandFill) >= 3.0);
            QVERIFY(halvex::contrastRatio(p.brandAccent, p.surfaceVariant) >= 4.5);
            // The half-transparent red has to be composited to an opaque fill; otherwise the
            // ratios above would describe a colour that is not the one on screen.
            QCOMPARE(qAlpha(p.brandFill), 255);
            // A fill that vanishes into the page gets the outline border.
            const bool faint = halvex::contrastRatio(p.brandFill, p.background) < 1.25;
            // Compared for both outcomes, since a border where none is needed is as wrong as a
            // missing one. White has 1.0 against the light page and gets the border, but on the
            // dark page it stands out and gets none.
            QCOMPARE(p.brandOutline().has_value(), faint);
            if (faint) QCOMPARE(p.brandOutline()->color, p.outline);
        }
    }

    void tintAndOnTint() {
        const AppPalette p = AppPalette::resolve(Brightness::light, Branding());
        const QRgb tint = p.tint(kDefaultBlue);
        // The default strength is 0.12, laid over the palette's surface.
        QCOMPARE(hex(tint), hex(flatten(withAlpha(kDefaultBlue, 0.12), p.surface)));
        QVERIFY(halvex::contrastRatio(p.onTint(kHardYellow), p.tint(kHardYellow)) >= 4.5);
        // At full strength nothing of the base shows through, so the black passed here must not
        // matter.
        QCOMPARE(hex(p.tint(kDefaultBlue, 1.0, kBlack)), hex(kDefaultBlue));
        const auto border = AppColors::asBorder(BorderSide{1, p.outline});
        // One side given is repeated around the box; a missing side, below, gives no border at all
        // and not an empty one.
        QVERIFY(border && border->left == border->top && border->top.color == p.outline);
        QVERIFY(!AppColors::asBorder(std::nullopt));
    }

    void themesFollowTheBrandInForce() {
        // Applied before the themes are built, because lightTheme() and darkTheme() take no brand
        // and read the one in force from the shared service.
        BrandingService::instance().apply(Branding(QStringLiteral("Acme"), 0xFFFFFFFF, 0xFF7C3AED));
        const ThemeData light = AppTheme::lightTheme();
        const ThemeData dark = AppTheme::darkTheme();
        QCOMPARE(light.secondary, QColor::fromRgba(0xFF7C3AED));
        // The brand's second colour is used in the light theme; the dark theme takes its muted
        // text colour instead.
        QCOMPARE(dark.secondary, dark.textMuted);
        QCOMPARE(light.buttonBorder, light.outline);  // white brand on a white page
        QCOMPARE(light.buttonBorderWidth, 1.0);
        QCOMPARE(light.snackBar, QColor::fromRgba(0xFF111111));
        QCOMPARE(light.snackBarText, QColor(Qt::white));
        QCOMPARE(dark.snackBarText, QColor(Qt::black));
        // 77 of 255 is about 30 percent opacity.
        QCOMPARE(light.selection.alpha(), 77);
        QCOMPARE(light.headlineLarge, 28);
        QCOMPARE(light.bodySmallColor, light.textMuted);

        QCOMPARE(AppPalette::of(light), *light.palette);
        // A theme filled in by hand carries no palette, so of() has to resolve one from the dark
        // flag alone.
        ThemeData bare;
        bare.dark = true;
        QCOMPARE(AppPalette::of(bare), AppPalette::resolve(Brightness::dark));

        AppTheme theme(nullptr);
        int changes = 0;
        connect(&theme, &AppTheme::themeChanged, this, [&] { ++changes; });
        // Going back to the default brand is the change under test, and it also leaves the shared
        // service as a fresh process would have it.
        BrandingService::instance().apply(Branding());
        // One brand change must give one signal, however many colours it moves; more would repaint
        // the listeners needlessly.
        QCOMPARE(changes, 1);
        QCOMPARE(theme.data().buttonFill, QColor::fromRgba(kDefaultBlue));
        theme.setDark(true);
        QCOMPARE(changes, 2);
        QCOMPARE(theme.data().background, QColor::fromRgba(0xFF0A0A0A));
        // The theme shows a missing brand outline as a transparent border colour.
        QCOMPARE(theme.data().buttonBorder, QColor(Qt::transparent));
    }
};

// Nothing here opens a window, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(ContrastTest)
#include "contrast_test.moc"
