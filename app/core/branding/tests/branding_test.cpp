// The branding record, colour texts, logo tones and logo bands.

#include "core/branding/branding.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTest>

#include "core/branding/logo_tone.h"

using namespace halvex;

// Pins down the behaviour of the branding code through its public functions: reading a record from
// JSON, parsing colours, measuring a logo's tones and choosing a band colour to put behind it.
// Colour parsing, the VPN label and the band choice run from data tables, where an empty expected
// text stands for no result, or for a default name. The tone tests either build a histogram by
// hand with toneWith() or measure pixels made by filled() and png(). No slot leaves state behind
// for another, so they can run alone or in any order.
Q_DECLARE_METATYPE(halvex::LogoTone)

namespace {

// Builds a tone from a few (band, weight) pairs; bands not named stay at 0. The weights go in as
// given, so a caller who wants shares must make them add up to 1. The band is used as an index
// without a check and must lie in 0 to 23.
LogoTone toneWith(std::initializer_list<std::pair<int, double>> bands) {
    LogoTone::Histogram h{};
    for (auto [band, weight] : bands) h[band] = weight;
    return LogoTone(1.0, h);
}

// The colour is 0xAARRGGBB, and the ARGB32 format keeps its alpha, which the fully transparent
// case in measureLogo() depends on.
QImage filled(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// PNG is lossless, so the decoded pixels equal the originals and the tone of the bytes can be
// compared with the tone of the image. The buffer writes into the local array through a pointer,
// so the array has to be declared first.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Qt Test calls the private slots by name and pairs a slot X with X_data, so both must be renamed
// together. The body of X then runs once per row.
class BrandingTest : public QObject {
    Q_OBJECT
private slots:
    // A text is trimmed, loses one # and must then have 3, 6 or 8 hex digits. With 3, each digit
    // is doubled, so 1a3 becomes 11AA33; with 3 or 6 the alpha becomes FF.
    void parseColor_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");  // empty: none
        QTest::newRow("six digits with #") << QJsonValue("#2563eb") << "#FF2563EB";
        QTest::newRow("six digits without #, upper case") << QJsonValue("2563EB") << "#FF2563EB";
        QTest::newRow("three digits doubled") << QJsonValue("#fff") << "#FFFFFFFF";
        QTest::newRow("three digits without #") << QJsonValue("1a3") << "#FF11AA33";
        QTest::newRow("eight digits keep their alpha") << QJsonValue(" #80112233 ") << "#80112233";
        // Removing the # from 1#23 leaves 123, which is read as three digits and doubled to
        // 112233.
        QTest::newRow("the first # only is removed") << QJsonValue("1#23") << "#FF112233";
        // An integer already carries its alpha in the top byte, so 00 stays 00 here and is not
        // raised to FF.
        QTest::newRow("integer taken as ARGB") << QJsonValue(0x00FF0000) << "#00FF0000";
        // The value does not fit a 32-bit signed int, and the cast also settles which QJsonValue
        // constructor is meant.
        QTest::newRow("integer with alpha") << QJsonValue(qint64(0xFF2563EB)) << "#FF2563EB";
        QTest::newRow("five digits") << QJsonValue("#12345") << "";
        QTest::newRow("colour name") << QJsonValue("red") << "";
        QTest::newRow("not hex") << QJsonValue("#12345G") << "";
        // This text and the next have eight characters, so a length check alone would let them
        // through; the digits have to be checked one by one.
        QTest::newRow("hex prefix is not a digit") << QJsonValue("0x123456") << "";
        QTest::newRow("sign is not a digit") << QJsonValue("+1234567") << "";
        // One # goes and the other stays, which leaves seven characters with a # among them.
        QTest::newRow("two #") << QJsonValue("##123456") << "";
        QTest::newRow("null") << QJsonValue() << "";
        QTest::newRow("bool") << QJsonValue(true) << "";
    }
    // The slot hides the function of the same name, hence the halvex:: prefix. A missing colour
    // becomes a null QString, which compares equal to the empty text in the table.
    void parseColor() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        const auto colour = halvex::parseColor(value);
        QCOMPARE(colour ? colorToHex(*colour) : QString(), expected);
    }

    // Each field is unusable in its own way: blank, wrong length, a colour name, null or a number.
    // One bad field must not make the whole record fail.
    void fromJsonTakesDefaultsForUnusableFields() {
        const Branding blank = Branding::fromJson(QJsonObject{{"brand_name", "   "},
                                                              {"primary_color", "#12345"},
                                                              {"secondary_color", "navy"},
                                                              {"logo_url", "  "},
                                                              {"support_url", QJsonValue()},
                                                              {"support_email", 42}});
        QCOMPARE(blank, Branding());
        // The comparison above would still hold if a default changed, so the literal values are
        // checked as well.
        QCOMPARE(blank.brandName(), QStringLiteral("Halvex"));
        QCOMPARE(colorToHex(blank.primaryColor()), QStringLiteral("#FF2563EB"));
        QCOMPARE(colorToHex(blank.secondaryColor()), QStringLiteral("#FF0F172A"));
        QVERIFY(!blank.hasLogo() && !blank.hasSupportUrl() && !blank.hasSupportEmail());
        QCOMPARE(Branding::fromJson({}), Branding());
    }

    // The input has outer spaces and short colour forms, so the round trip starts from the cleaned
    // record: ffeb3b is written back as #FFFFEB3B and must read as the same colour.
    void jsonRoundTripAndEquality() {
        const Branding acme = Branding::fromJson(QJsonObject{{"brand_name", "  Acme  "},
                                                             {"primary_color", "ffeb3b"},
                                                             {"secondary_color", "#80102030"},
                                                             {"logo_url", " https://acme.test/logo.png "},
                                                             {"support_url", "https://acme.test/help"},
                                                             {"support_email", "help@acme.test"}});
        QCOMPARE(acme.brandName(), QStringLiteral("Acme"));
        QCOMPARE(acme.logoUrl().value(), QStringLiteral("https://acme.test/logo.png"));
        const QJsonObject json = acme.toJson();
        QCOMPARE(json.value("primary_color").toString(), QStringLiteral("#FFFFEB3B"));
        QCOMPARE(json.value("secondary_color").toString(), QStringLiteral("#80102030"));
        QCOMPARE(Branding::fromJson(json), acme);
        // Equal records must hash alike, or lookups in a QHash or QSet would miss them.
        QCOMPARE(qHash(Branding::fromJson(json)), qHash(acme));
        // isNull() is false for an absent key, which reads as undefined, so this requires toJson()
        // to write the key with an explicit null.
        QVERIFY(Branding().toJson().value("logo_url").isNull());

        // Differs from acme in the support email alone, which shows that equality takes that field
        // into account.
        const Branding other(acme.brandName(), acme.primaryColor(), acme.secondaryColor(), acme.logoUrl(),
                             acme.supportUrl(), QStringLiteral("other@acme.test"));
        QVERIFY(other != acme);
        QCOMPARE(acme.toString(),
                 QStringLiteral("Branding(Acme, #FFFFEB3B, #80102030, logo: https://acme.test/logo.png)"));
    }

    // VPN is looked for in any letter case and anywhere in the name, even inside a word; the
    // suffix is added when those three letters do not stand together. An empty name falls back to
    // the default one.
    void vpnLabel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("default") << ""
                                 << "Halvex VPN";
        QTest::newRow("plain name") << "Acme"
                                    << "Acme VPN";
        QTest::newRow("already says VPN") << "FastVPN"
                                          << "FastVPN";
        QTest::newRow("any case") << "Secure Vpn Co"
                                  << "Secure Vpn Co";
        QTest::newRow("inside a word") << "myvpnhub"
                                       << "myvpnhub";
        QTest::newRow("V P N apart") << "V-P-N"
                                     << "V-P-N VPN";
    }
    void vpnLabel() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(Branding(name, Branding::kDefaultPrimary, Branding::kDefaultSecondary).vpnLabel(), label);
    }

    void toneJson() {
        QJsonArray bands;
        // A histogram needs exactly 24 entries; all the weight sits in band 3 so that a shifted
        // index would show.
        for (int i = 0; i < 24; ++i) bands.append(i == 3 ? 1.0 : 0.0);
        const QJsonObject good{{"aspect", 2.5}, {"histogram", bands}};
        const auto tone = LogoTone::fromJson(good);
        QVERIFY(tone);
        QCOMPARE(tone->aspect(), 2.5);
        QCOMPARE(tone->histogram()[3], 1.0);
        QCOMPARE(LogoTone::fromJson(tone->toJson()), tone);

        // The array copies share data until one is changed, so removing an entry here leaves bands
        // whole for the cases below.
        QJsonArray short23 = bands;
        short23.removeLast();
        QJsonArray withText = bands;
        withText[5] = "0";
        // Apart from the last, each value is an object with one thing wrong: aspect zero, negative
        // or a text, histogram too short, holding a text, or absent. The last is a bare array.
        // Numeric texts are not converted.
        for (const QJsonValue& bad : {QJsonValue(QJsonObject{{"aspect", 0}, {"histogram", bands}}),
                                      QJsonValue(QJsonObject{{"aspect", -1}, {"histogram", bands}}),
                                      QJsonValue(QJsonObject{{"aspect", "2"}, {"histogram", bands}}),
                                      QJsonValue(QJsonObject{{"aspect", 1}, {"histogram", short23}}),
                                      QJsonValue(QJsonObject{{"aspect", 1}, {"histogram", withText}}),
                                      QJsonValue(QJsonObject{{"aspect", 1}}), QJsonValue(bands)})
            QVERIFY(!LogoTone::fromJson(bad));
    }

    void tonesFromPixels() {
        // Opaque black and white pixels land in the first and last band; coverage weighs.
        const QByteArray pixels(
            "\x00\x00\x00\xff"
            "\xff\xff\xff\xff"
            "\xff\xff\xff\x00"  // invisible: skipped
            "\x00\x00\x00\x55",
            16);
        // Alpha 0x55 is 85 of 255, so that black pixel weighs 1/3. The total is 1 + 1 + 1/3, which
        // gives band 0 about 0.571 and band 23 about 0.429. The explicit length of 16 is needed
        // because the pixel data contains zero bytes.
        const LogoTone tone = LogoTone::fromPixels(pixels, 2, 2, 1.0);
        QVERIFY(qAbs(tone.histogram()[0] - (1 + 1.0 / 3) / (2 + 1.0 / 3)) < 1e-9);
        QVERIFY(qAbs(tone.histogram()[23] - 1 / (2 + 1.0 / 3)) < 1e-9);
        // Never reads beyond the bytes it was given.
        QCOMPARE(LogoTone::fromPixels(pixels.left(4), 100, 100, 1).histogram()[0], 1.0);
        // All 16 pixels have alpha 0, so there is no weight to share out and the result is the
        // empty tone.
        QVERIFY(LogoTone::fromPixels(QByteArray(64, '\0'), 4, 4, 1).isEmpty());
    }

    void measureLogo() {
        QImage wide = filled({300, 100}, 0xFF000000);
        const LogoTone tone = halvex::measureLogo(wide);
        QCOMPARE(tone.aspect(), 3.0);
        QCOMPARE(tone.histogram()[0], 1.0);
        // The encoded path decodes straight at the small size and agrees.
        QCOMPARE(halvex::measureLogo(png(wide)), tone);

        // A fully transparent image is valid and gives an empty tone, while an image without
        // pixels throws.
        QVERIFY(halvex::measureLogo(filled({40, 40}, 0x00000000)).isEmpty());
        QVERIFY_THROWS_EXCEPTION(LogoError, halvex::measureLogo(QImage()));
        try {
            halvex::measureLogo(QByteArray("not an image"));
            // Reached only when nothing was thrown; QFAIL then leaves the test.
            QFAIL("no error");
        } catch (const LogoError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The logo image could not be read."));
        }
        try {
            halvex::measureLogo(QImage());
            QFAIL("no error");
        } catch (const LogoError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The logo image is empty."));
        }
    }

    void logoBandFor_data() {
        QTest::addColumn<LogoTone>("tone");
        QTest::addColumn<QRgb>("background");
        QTest::addColumn<QString>("band");  // empty: none
        QTest::newRow("transparent logo") << LogoTone() << QRgb(0xFFFFFFFF) << "";
        QTest::newRow("dark logo on white") << toneWith({{0, 1.0}}) << QRgb(0xFFFFFFFF) << "";
        QTest::newRow("dark logo on black: white first")
            << toneWith({{0, 1.0}}) << QRgb(0xFF000000) << "#FFFFFFFF";
        QTest::newRow("grey on grey: first that reaches 0.75")
            << toneWith({{10, 1.0}}) << QRgb(0xFF777777) << "#FF111111";
        // Both end bands are visible on #767676, as visibleShare() checks, and 0.4 + 0.4 = 0.8
        // passes 0.75.
        QTest::newRow("second candidate reaches 0.75")
            << toneWith({{0, 0.4}, {23, 0.4}, {12, 0.2}}) << QRgb(0xFF000000) << "#FF767676";
        // The two ends give 0.6 on the present #767676. One end together with the middle band
        // gives 0.7, still short of 0.75 but a gain.
        QTest::newRow("best improvement below 0.75")
            << toneWith({{0, 0.3}, {23, 0.3}, {12, 0.4}}) << QRgb(0xFF767676) << "#FF111111";
        // The same tone on black gets no band, so the choice depends on how much of the logo
        // already shows, not on the candidates alone.
        QTest::newRow("no candidate improves enough")
            << toneWith({{0, 0.3}, {23, 0.3}, {12, 0.4}}) << QRgb(0xFF000000) << "";
    }
    void logoBandFor() {
        QFETCH(LogoTone, tone);
        QFETCH(QRgb, background);
        QFETCH(QString, band);
        const auto colour = halvex::logoBandFor(tone, background);
        QCOMPARE(colour ? colorToHex(*colour) : QString(), band);
    }

    // The share is the weight of the bands that stand out from the background. White hides the
    // light half and black the dark half, while the middle grey #767676 contrasts with both, so
    // 0.5 + 0.5 = 1.
    void visibleShare() {
        const LogoTone halfAndHalf = toneWith({{0, 0.5}, {23, 0.5}});
        QCOMPARE(halfAndHalf.visibleShare(0xFFFFFFFF), 0.5);
        QCOMPARE(halfAndHalf.visibleShare(0xFF000000), 0.5);
        QCOMPARE(halfAndHalf.visibleShare(0xFF767676), 1.0);
    }
};

// QImage works without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(BrandingTest)
#include "branding_test.moc"
