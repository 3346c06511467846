// The text tables and their lookup.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/text_tables.h"

using namespace halvex;

namespace {

// A key that occurs twice collapses into one entry, so the map is then smaller than the list. The
// table test compares the two sizes to find duplicates.
QMap<QString, QString> asMap(const std::vector<l10n::TextEntry>& entries) {
    QMap<QString, QString> map;
    for (const auto& e : entries) map.insert(QString::fromLatin1(e.key), QString::fromUtf16(e.text));
    return map;
}

// The names in braces, sorted so that two languages may use them in a different order. Repeats are
// kept, so the number of uses counts too: "{new} ... {current}" gives "{current}", "{new}".
QStringList placeholders(const QString& text) {
    static const QRegularExpression braces(QStringLiteral("\\{[a-z]+\\}"));
    QStringList found;
    for (auto it = braces.globalMatch(text); it.hasNext();) found << it.next().captured();
    found.sort();
    return found;
}

// A text a user could read: a capitalised word, or words, ending in a letter or
// sentence punctuation ("Open", "Hold tight...", "Not found.").
bool looksLikeUserText(const QString& literal) {
    // "Connected to " matches: a capitalised word, then groups that each start with a space or
    // hyphen. "OK" fails on its second capital, "vpn_auto_connect" on its first letter, and "Error
    // 5" on the digit.
    static const QRegularExpression sentence(QStringLiteral("^[A-Z][a-z']+(?:[ -][A-Za-z'(),:]*)*[.!?]*$"));
    return sentence.match(literal).hasMatch();
}

// Literals that look like user texts but are not shown as texts, as "file: text", each
// with its reason.
const QSet<QString>& notUserTexts() {
    // An entry holds for one exact text in one file, with the path relative to the source root.
    // The same word in another file is still reported.
    static const QSet<QString> texts = {
        QStringLiteral("core/vpn/connection_orchestrator.cpp: Windows"),  // the device name the provider is told
        QStringLiteral("screens/settings/SettingsScreen.qml: English"),  // the language's own name
        QStringLiteral("core/platform/desktop_notifier_linux.cpp: Notify"),  // a D-Bus method
        // The stand-in for an unknown public address; the VPN screen shows its translation.
        QStringLiteral("models/vpn_models.h: Unavailable"),
    };
    return texts;
}

// Files whose texts are not for the user's language: the problem report is written for
// the provider's support, in English like the logs it carries.
bool isExempt(const QString& shownPath) { return shownPath == QLatin1String("screens/help/diagnostics_report.cpp"); }

// A C++ statement whose texts go to the log, into an exception's English message (the
// user reads the text its code picks), into a protocol header, or to a QML type name.
bool isLogOrFailureStatement(const QString& statement) {
    // Searched for anywhere in the statement, not as whole names: "Error(" also matches a call to
    // a function whose name merely ends in Error.
    static const QRegularExpression logOrFailure(QStringLiteral(
        "q(Debug|Info|Warning|Critical)\\(|logLine\\(|\\bthrow\\b|Exception\\(|Error\\(|Failure\\(|"
        "QML_|Q_PROPERTY|describe|\\.what\\b|setRawHeader\\("));
    return statement.contains(logOrFailure);
}

// A literal as written in the source, escapes not decoded. `at` is the index of its opening quote,
// from which the line and the surrounding statement are found later.
struct Literal {
    QString text;
    qsizetype at;
};

// The string literals of a source file, comments and character literals skipped (in QML
// single quotes delimit strings too).
QList<Literal> stringLiterals(const QString& source, bool qml) {
    QList<Literal> found;
    const qsizetype n = source.size();
    // Called with i on the opening quote and leaves it on the closing one, which the main loop's
    // ++i then steps over. A line break ends an unclosed string, so one stray quote cannot swallow
    // the rest of the file.
    auto quoted = [&](qsizetype& i, QChar quote) {
        const qsizetype start = ++i;
        while (i < n && source.at(i) != quote && source.at(i) != u'\n') i += source.at(i) == u'\\' ? 2 : 1;
        // Skipping an escape moves two characters and can pass the end of the source, hence the
        // min().
        found.append({source.mid(start, std::min(i, n) - start), start - 1});
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (c == u'/' && next == u'/') {
            // Jumps to the end of the line. A comment on the last line has no line break after it,
            // so the scan is finished.
            i = source.indexOf(u'\n', i);
            if (i < 0) break;
        } else if (c == u'/' && next == u'*') {
            i = source.indexOf(QStringLiteral("*/"), i + 2);
            if (i < 0) break;
            ++i;
        } else if (c == u'"' && i > 0 && source.at(i - 1) == u'R' && !qml) {
            // A raw string: R"delim( … )delim".
            const qsizetype open = source.indexOf(u'(', i);
            // The closing mark repeats the delimiter between the quote and the parenthesis:
            // R"x(a)x" ends at )x", so a plain quote inside the raw text does not end it.
            const QString end = u')' + source.mid(i + 1, open - i - 1) + u'"';
            const qsizetype close = source.indexOf(end, open);
            if (open < 0 || close < 0) break;
            found.append({source.mid(open + 1, close - open - 1), i});
            // Lands on the last character of the closing mark. With the three characters of )x"
            // that is close + 2, and the loop's ++i goes on behind it.
            i = close + end.size() - 1;
        } else if (c == u'"') {
            quoted(i, c);
        } else if (c == u'\'') {
            // A digit separator (1'000) is no quote.
            if (!qml && i > 0 && source.at(i - 1).isLetterOrNumber()) continue;
            if (qml) {
                quoted(i, c);
            } else {
                // Skips the character's content without recording it, so the double quote in
                // QLatin1Char('"') does not open a string.
                ++i;
                while (i < n && source.at(i) != u'\'') i += source.at(i) == u'\\' ? 2 : 1;
            }
        }
    }
    return found;
}

// Every user-text-like literal of one file outside the tables, as "file:line: text".
QStringList userTextsIn(const QString& path, const QString& shownPath) {
    QFile file(path);
    // An unreadable file is returned as a finding, so the test that expects none fails instead of
    // passing over it.
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("%1: unreadable").arg(shownPath)};
    const QString source = QString::fromUtf8(file.readAll());
    const bool qml = path.endsWith(QLatin1String(".qml"));
    QStringList found;
    for (const Literal& literal : stringLiterals(source, qml)) {
        const QString& text = literal.text;
        // The pattern runs first; the list of exceptions is asked only about literals that look
        // like user texts.
        if (!looksLikeUserText(text) || notUserTexts().contains(shownPath + QStringLiteral(": ") + text)) continue;
        if (text == QLatin1String("Halvex")) continue;  // the product's name, the same in every language
        const qsizetype at = literal.at;
        // On the first line lastIndexOf() gives -1, and adding 1 makes the start 0.
        const qsizetype lineStart = source.lastIndexOf(QLatin1Char('\n'), at) + 1;
        const QString line = source.mid(lineStart, source.indexOf(QLatin1Char('\n'), at) - lineStart);
        // An objectName is an identifier for code, and qsTrId() takes a table key. Both are
        // recognised by the line the literal stands on.
        if (line.contains(QLatin1String("objectName")) || line.contains(QLatin1String("qsTrId("))) continue;
        if (!qml) {
            // The statement around the literal: from the previous ';', '{' or '}' to the next ';'.
            qsizetype begin = at;
            while (begin > 0 && !QStringLiteral(";{}").contains(source.at(begin - 1))) --begin;
            // The whole statement is judged because a throw or log call may put its text on a
            // later line than the word that identifies it. Without a ';' the rest of the file is
            // taken.
            const qsizetype end = source.indexOf(QLatin1Char(';'), at);
            if (isLogOrFailureStatement(source.mid(begin, end < 0 ? -1 : end - begin))) continue;
        }
        const int lineNumber = int(source.left(at).count(QLatin1Char('\n'))) + 1;
        found << QStringLiteral("%1:%2: %3").arg(shownPath).arg(lineNumber).arg(text);
    }
    return found;
}

}  // namespace

// Tests the tables, the scan for stray texts and the lookup. Language, brand and website host are
// process-wide, so what one test sets is still there for the next unless it is set again.
class L10nTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so they start in English
    // with the default brand. A test that reads the website host has to set it itself.
    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        BrandingService::instance().reset();
    }

    void tablesHaveTheSameKeysAndPlaceholders() {
        const auto en = asMap(l10n::englishTexts());
        const auto ar = asMap(l10n::arabicTexts());
        // The map drops repeated keys, so equal sizes prove that each key occurs once.
        QCOMPARE(int(en.size()), int(l10n::englishTexts().size()));  // no key twice
        QCOMPARE(int(ar.size()), int(l10n::arabicTexts().size()));
        // Compared as sets in both directions: a key missing from Arabic fails, and so does one
        // that only Arabic has.
        QCOMPARE(QSet<QString>(ar.keyBegin(), ar.keyEnd()), QSet<QString>(en.keyBegin(), en.keyEnd()));
        static const QRegularExpression arabicLetter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
        for (auto it = en.cbegin(); it != en.cend(); ++it) {
            const QString& arabic = ar.value(it.key());
            QVERIFY2(!it.value().isEmpty() && !arabic.isEmpty(), qPrintable(it.key()));
            // A placeholder that is lost or misspelt in one language would leave a value out or
            // show its braces on screen.
            QVERIFY2(placeholders(it.value()) == placeholders(arabic), qPrintable(it.key()));
            // Catches an English text copied into the Arabic table. "vpn" is excepted because its
            // Arabic text is just "VPN".
            QVERIFY2(it.key() == "vpn" || arabic.contains(arabicLetter), qPrintable(it.key()));
            // A text with VPN keeps it in Latin letters.
            if (it.value().contains("VPN")) QVERIFY2(arabic.contains("VPN"), qPrintable(it.key()));
        }
    }

    // Every text a user reads comes from the tables: no source or QML file of the app
    // holds an English text of its own (tests, test fakes and the tables themselves aside).
    void noUserTextOutsideTheTables() {
        // The build has to define HALVEX_APP_SOURCE_DIR as a string literal, without a trailing
        // slash, because the paths below are cut at its length plus one.
        const QString root = QStringLiteral(HALVEX_APP_SOURCE_DIR);
        QStringList found;
        int files = 0;
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // With the root "/src/app", "/src/app/core/x.cpp" becomes "core/x.cpp", the form that
            // the exceptions and isExempt() compare with.
            const QString shown = path.mid(root.size() + 1);
            // A top-level directory has no slash before it in the relative path, so it needs
            // startsWith(); contains() finds the nested ones, such as "core/l10n/tests/".
            const bool test = shown.startsWith(QLatin1String("tests/")) || shown.startsWith(QLatin1String("testing/")) ||
                              shown.contains(QLatin1String("/tests/")) || shown.contains(QLatin1String("/testing/"));
            if (test || shown.startsWith(QLatin1String("core/l10n/texts_")) || isExempt(shown))
                continue;
            ++files;
            found << userTextsIn(path, shown);
        }
        // A wrong root would yield no files, hence no findings, and the check below would pass
        // without having looked at anything.
        QVERIFY2(files > 100, qPrintable(QStringLiteral("only %1 files under %2").arg(files).arg(root)));
        // Lists all findings together, one on each line, so a single run shows everything that has
        // to move to the tables.
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("\n") + found.join(QLatin1Char('\n'))));
    }

    // The scan itself finds what it looks for.
    void theScanSeesTextsInCodeAndQml() {
        // Runs the scanner over two small files with known content, so that an empty result in the
        // test above means something.
        QTemporaryDir dir;
        QFile cpp(dir.filePath(QStringLiteral("a.cpp")));
        QVERIFY(cpp.open(QIODevice::WriteOnly));
        cpp.write("void f() {\n    qDebug() << \"Not for the user\";\n"
                  "    show(QStringLiteral(\"Connected to \") + name);\n"
                  "    throw ApiException(code, QStringLiteral(\"Log text.\"));\n"
                  "    const char* key = \"vpn_auto_connect\"; // \"Commented out\"\n"
                  "    quote(QLatin1Char('\"'), \"Hold tight...\");\n}\n");
        // Closing writes out the buffered text before userTextsIn() opens the file by name.
        cpp.close();
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(userTextsIn(cpp.fileName(), QStringLiteral("a.cpp")),
                 (QStringList{"a.cpp:3: Connected to ", "a.cpp:6: Hold tight..."}));
        QFile qml(dir.filePath(QStringLiteral("A.qml")));
        QVERIFY(qml.open(QIODevice::WriteOnly));
        // "Settings screen" fits the pattern but stands on an objectName line, and "x" is a key.
        // The last two lines show that both kinds of quotes delimit strings in QML.
        qml.write("Item {\n    objectName: \"Settings screen\"\n    property string t: qsTrId(\"x\")\n"
                  "    property string u: \"Hold tight...\"\n    property string v: 'Not found.'\n}\n");
        qml.close();
        QCOMPARE(userTextsIn(qml.fileName(), QStringLiteral("A.qml")), (QStringList{"A.qml:4: Hold tight...", "A.qml:5: Not found."}));
    }

    // Each row runs lookups() once under its own name. The column names and types must agree with
    // the QFETCH lines there.
    void lookups_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("english") << "en_US"
                                 << "connect"
                                 << "Connect";
        // The region is dropped before the table is chosen, so "ar_EG" reads the "ar" table.
        QTest::newRow("arabic") << "ar_EG"
                                << "connect" << QString::fromUtf8("اتصال");
        QTest::newRow("arabic english") << "ar"
                                        << "english" << QString::fromUtf8("الإنجليزية");
        QTest::newRow("arabic arabic") << "ar"
                                       << "arabic" << QString::fromUtf8("العربية");
        QTest::newRow("arabic keeps VPN alone") << "ar"
                                                << "vpn"
                                                << "VPN";
        QTest::newRow("arabic brand")
            << "ar"
            << "authenticateToAccess" << QString::fromUtf8("قم بالمصادقة للوصول إلى Halvex");
        // translate() fills only {brand} and {website}; other placeholders such as {new} and
        // {current} come back untouched.
        QTest::newRow("arabic version line")
            << "ar"
            << "updateVersionLine"
            << QString::fromUtf8("الإصدار {new} جاهز للتثبيت. لديك الإصدار {current}.");
        // No table exists for "fr", so the lookup goes to the English one.
        QTest::newRow("french falls back to english") << "fr_FR"
                                                      << "logoutConfirm"
                                                      << "Are you sure you want to logout?";
        // There is no Hebrew table, so the text is English whether the code is seen as "iw" or
        // "he".
        QTest::newRow("legacy hebrew code falls back") << "iw"
                                                       << "connect"
                                                       << "Connect";
        // The last step of the fallback: a key that English lacks too is returned as the text.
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

    // The same key is read before and after apply(), which shows that the filled-in text is not
    // kept between calls.
    void brandChangeShowsInTheNextCall() {
        QCOMPARE(AppLocalizations::translate("authenticateToAccess"),
                 QStringLiteral("Authenticate to access Halvex"));
        BrandingService::instance().apply(Branding("Acme Secure", 0xFF000000, 0xFF000000));
        QCOMPARE(AppLocalizations::translate("authenticateToAccess"),
                 QStringLiteral("Authenticate to access Acme Secure"));
    }

    void websiteHostComesFromTheSetting() {
        // The blanks around the host are there on purpose: the expected sentence has none, so it
        // also checks the trimming.
        AppLocalizations::setProviderWebsiteHost(" vpn.example.org ");
        QCOMPARE(AppLocalizations::translate("winServiceMissing"),
                 QStringLiteral(
                     "The VPN service on this computer could not be started. Install the app again from "
                     "vpn.example.org. If it keeps happening, contact support."));
        // The host is kept apart from the language, so it fills the Arabic text as well.
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QVERIFY(AppLocalizations::translate("winServiceMissing").contains("vpn.example.org"));
    }

    // Covers both separators, upper case, a legacy code with and without a region, and a code that
    // is already canonical.
    void canonicalCodes() {
        QCOMPARE(AppLocalizations::canonicalLanguageCode("iw_IL"), QStringLiteral("he"));
        QCOMPARE(AppLocalizations::canonicalLanguageCode("in"), QStringLiteral("id"));
        QCOMPARE(AppLocalizations::canonicalLanguageCode("AR-eg"), QStringLiteral("ar"));
        QCOMPARE(AppLocalizations::canonicalLanguageCode("en"), QStringLiteral("en"));
    }

    void languageChangeIsAnnouncedWithItsDirection() {
        auto& l10n = AppLocalizations::instance();
        int changes = 0;
        connect(&l10n, &AppLocalizations::languageChanged, this, [&] { ++changes; });
        QVERIFY(!l10n.isRightToLeft());
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QVERIFY(l10n.isRightToLeft());
        QCOMPARE(l10n.languageCode(), QStringLiteral("ar"));
        // Setting the same locale again returns early in setLocale(), so the count stays at 1.
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QCOMPARE(changes, 1);
        QCOMPARE(AppLocalizations::supportedLocales().size(), 2);
    }
};

// Starts a QCoreApplication without a GUI, so setLocale() leaves the layout direction alone here
// and the tests read the direction through isRightToLeft().
QTEST_GUILESS_MAIN(L10nTest)
#include "l10n_test.moc"
