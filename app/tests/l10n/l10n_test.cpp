// The text tables and their lookup.

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/text_tables.h"

using namespace halvex;

namespace {

// Compares the English and Arabic tables with each other as maps, then checks what a lookup
// returns for a given locale, key, brand and website host. Locale and brand are process-wide
// state, so `init` puts both back before each test and each data row, and a test changes them only
// for itself. A repeated key collapses into one map entry, which is how the table test notices
// duplicates.
QMap<QString, QString> asMap(const std::vector<l10n::TextEntry>& entries) {
    QMap<QString, QString> map;
    for (const auto& e : entries) map.insert(QString::fromLatin1(e.key), QString::fromUtf16(e.text));
    return map;
}

// Collects marks such as {new}, with lowercase a-z names only. A mark used twice is listed twice,
// so a differing number of uses also counts as a difference.
QStringList placeholders(const QString& text) {
    static const QRegularExpression braces(QStringLiteral("\\{[a-z]+\\}"));
    QStringList found;
    for (auto it = braces.globalMatch(text); it.hasNext();) found << it.next().captured();
    // A translation may need another word order: {new} before {current} and the reverse both
    // become "{current}", "{new}".
    found.sort();
    return found;
}

}  // namespace

class L10nTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        BrandingService::instance().reset();
    }

    void tablesHaveTheSameKeysAndPlaceholders() {
        const auto en = asMap(l10n::englishTexts());
        const auto ar = asMap(l10n::arabicTexts());
        // Inserting a key again replaces the earlier entry, so a table of 100 entries with one
        // repeated key would give a map of 99.
        QCOMPARE(int(en.size()), int(l10n::englishTexts().size()));  // no key twice
        QCOMPARE(int(ar.size()), int(l10n::arabicTexts().size()));
        // The loop below walks the English keys only; this comparison is what catches a key found
        // only in the Arabic table.
        QCOMPARE(QSet<QString>(ar.keyBegin(), ar.keyEnd()), QSet<QString>(en.keyBegin(), en.keyEnd()));
        // One character from the Arabic block is enough; the check is there to catch entries left
        // in English.
        static const QRegularExpression arabicLetter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
        for (auto it = en.cbegin(); it != en.cend(); ++it) {
            // A missing key yields an empty string, which the next check rejects by name.
            const QString& arabic = ar.value(it.key());
            QVERIFY2(!it.value().isEmpty() && !arabic.isEmpty(), qPrintable(it.key()));
            QVERIFY2(placeholders(it.value()) == placeholders(arabic), qPrintable(it.key()));
            // "vpn" is exempt because its Arabic text is just "VPN", as a lookup row below also
            // expects.
            QVERIFY2(it.key() == "vpn" || arabic.contains(arabicLetter), qPrintable(it.key()));
            // A text with VPN keeps it in Latin letters.
            if (it.value().contains("VPN")) QVERIFY2(arabic.contains("VPN"), qPrintable(it.key()));
        }
    }

    // Each row runs `lookups()` once, under its own locale.
    void lookups_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("english") << "en_US"
                                 << "connect"
                                 << "Connect";
        // The region plays no part in choosing the table: ar_EG reads the same Arabic texts as
        // plain ar.
        QTest::newRow("arabic") << "ar_EG"
                                << "connect" << QString::fromUtf8("اتصال");
        QTest::newRow("arabic english") << "ar"
                                        << "english" << QString::fromUtf8("الإنجليزية");
        QTest::newRow("arabic arabic") << "ar"
                                       << "arabic" << QString::fromUtf8("العربية");
        QTest::newRow("arabic keeps VPN alone") << "ar"
                                                << "vpn"
                                                << "VPN";
        // Expects the default brand name inside the Arabic sentence, so it depends on the brand
        // reset in `init`.
        QTest::newRow("arabic brand")
            << "ar"
            << "authenticateToAccess" << QString::fromUtf8("قم بالمصادقة للوصول إلى Halvex");
        // The lookup fills in the brand but leaves {new} and {current} as they are.
        QTest::newRow("arabic version line")
            << "ar"
            << "updateVersionLine"
            << QString::fromUtf8("الإصدار {new} جاهز للتثبيت. لديك الإصدار {current}.");
        // A language without a table gets the English text, not the bare key.
        QTest::newRow("french falls back to english") << "fr_FR"
                                                      << "logoutConfirm"
                                                      << "Are you sure you want to logout?";
        QTest::newRow("legacy hebrew code falls back") << "iw"
                                                       << "connect"
                                                       << "Connect";
        // A key found in no table comes back as it is, so a missing text shows up on screen as its
        // key.
        QTest::newRow("unknown key unchanged") << "en"
                                               << "noSuchKey"
                                               << "noSuchKey";
        QTest::newRow("unknown key unchanged in arabic") << "ar"
                                                         << "noSuchKey"
                                                         << "noSuchKey";
        QTest::newRow("default brand") << "en"
                                       << "authenticateToAccess"
                                       << "Authenticate to access Halvex";
        QTest::newRow("long text kept whole") << "en"
                                              << "autoConnectPausedHint"
                                              << "You pressed Disconnect, so the VPN stays off for now. It "
                                                 "connects again when you press Connect, or "
                                                 "close the app and open it again.";
        QTest::newRow("underscore key") << "en"
                                        << "vpn_connection_failed"
                                        << "VPN connection failed. Please try again in a moment.";
    }
    void lookups() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        AppLocalizations::setLocale(QLocale(locale));
        QCOMPARE(AppLocalizations::translate(key), expected);
    }

    // The first lookup has already produced the text with the old name, so the second would fail
    // if finished texts were kept across a brand change.
    void brandChangeShowsInTheNextCall() {
        QCOMPARE(AppLocalizations::translate("authenticateToAccess"),
                 QStringLiteral("Authenticate to access Halvex"));
        BrandingService::instance().apply(Branding("Acme Secure", 0xFF000000, 0xFF000000));
        QCOMPARE(AppLocalizations::translate("authenticateToAccess"),
                 QStringLiteral("Authenticate to access Acme Secure"));
    }

    void websiteHostComesFromTheSetting() {
        // The spaces around the host are deliberate: the expected sentence has it trimmed,
        // directly followed by the full stop.
        AppLocalizations::setProviderWebsiteHost(" vpn.example.org ");
        QCOMPARE(AppLocalizations::translate("winServiceMissing"),
                 QStringLiteral(
                     "The VPN service on this computer could not be started. Install the app again from "
                     "vpn.example.org. If it keeps happening, contact support."));
        // The host is set once and has to survive the change of language.
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QVERIFY(AppLocalizations::translate("winServiceMissing").contains("vpn.example.org"));
    }

    void canonicalCodes() {
        // The region is dropped and the old code replaced: "iw_IL" becomes "iw", then "he".
        QCOMPARE(AppLocalizations::canonicalLanguageCode("iw_IL"), QStringLiteral("he"));
        QCOMPARE(AppLocalizations::canonicalLanguageCode("in"), QStringLiteral("id"));
        // Covers upper case and a hyphen as the separator, where the first case has an underscore.
        QCOMPARE(AppLocalizations::canonicalLanguageCode("AR-eg"), QStringLiteral("ar"));
        QCOMPARE(AppLocalizations::canonicalLanguageCode("en"), QStringLiteral("en"));
    }

    void languageChangeIsAnnouncedWithItsDirection() {
        auto& l10n = AppLocalizations::instance();
        int changes = 0;
        // Connected after `init` has set English, so that call is not counted.
        connect(&l10n, &AppLocalizations::languageChanged, this, [&] { ++changes; });
        QVERIFY(!l10n.isRightToLeft());
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QVERIFY(l10n.isRightToLeft());
        QCOMPARE(l10n.languageCode(), QStringLiteral("ar"));
        // Setting the language already in use must not announce anything, so the count stays at 1.
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QCOMPARE(changes, 1);
        QCOMPARE(AppLocalizations::supportedLocales().size(), 2);
    }
};

// Lookups need no window, so a core application object is enough.
QTEST_GUILESS_MAIN(L10nTest)
#include "l10n_test.moc"
