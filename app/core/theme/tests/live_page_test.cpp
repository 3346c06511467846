// A language or brand change redraws every text and colour of a loaded page at once.
// With HALVEX_SCREENSHOT_DIR set, the test also writes the page in both themes, with the
// default brand and with a hard yellow brand, as PNG files there.

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <memory>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/live_texts.h"
#include "core/theme/app_theme.h"
#include "core/branding/contrast.h"

using namespace halvex;

namespace {

// White text would be unreadable on this yellow, so the page has to switch its button label to a
// dark ink.
const Branding kYellowBrand(QStringLiteral("Acme"), 0xFFFFEB3B, 0xFF0F172A);

}  // namespace

// The page is loaded once and shared by all the tests. They change the language, brand or theme
// through the process-wide services and then read the items already on screen, so a value that is
// set once at loading and not bound shows up as a failure.
class LivePageTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QQuickView> _view;

    // Finds an item by its objectName. findChild looks at descendants only, so the root is tried
    // by its own name afterwards. The name must exist in the page, because text() and color() use
    // the result directly.
    QQuickItem* item(const char* name) const {
        auto* found = _view->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
        if (!found && _view->rootObject()->objectName() == QLatin1String(name)) return _view->rootObject();
        return found;
    }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    QColor color(const char* name) const { return item(name)->property("color").value<QColor>(); }

    // Does nothing when no folder is set. The checks inside end this helper and not the calling
    // loop, so after a failed picture the remaining ones are still tried.
    void capture(const QString& fileName) {
        const QString dir = qEnvironmentVariable("HALVEX_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        // Lets events queued by the last theme, brand or language change run before the picture is
        // taken.
        QCoreApplication::processEvents();
        const QImage shot = _view->grabWindow();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(dir + QLatin1Char('/') + fileName));
    }

private slots:
    // The order matters: the renderer is chosen before the first window exists, and the import
    // paths and live texts are in place before setSource() creates the page that uses them.
    void initTestCase() {
        // The software renderer draws without a GPU, so the test also runs on machines that have
        // none.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        _view = std::make_unique<QQuickView>();
        _view->engine()->addImportPath(QStringLiteral("qrc:/"));
        _view->engine()->addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
        LiveTexts::install(_view->engine());
        _view->setSource(QUrl::fromLocalFile(QStringLiteral(LIVE_PAGE_QML)));
        // A local file is loaded within setSource(), so the status is final here and the QML
        // errors can be printed at once.
        QVERIFY2(_view->status() == QQuickView::Ready, qPrintable(QDebug::toString(_view->errors())));
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    // Runs before each test function. Language, brand and theme live in singletons that outlast a
    // test, so without this the yellow brand or the dark theme would leak into the next one.
    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        BrandingService::instance().reset();
        AppTheme::instance().setDark(false);
    }

    void languageChangeRedrawsEveryText() {
        // The starting texts are checked first, so that the later comparisons prove a change and
        // not merely a value.
        QCOMPARE(text("connectLabel"), QStringLiteral("Connect"));
        QCOMPARE(text("title"), QStringLiteral("Authenticate to access Halvex"));
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QCOMPARE(text("connectLabel"), QString::fromUtf8("اتصال"));
        QCOMPARE(text("title"), QString::fromUtf8("قم بالمصادقة للوصول إلى Halvex"));
        QCOMPARE(text("statusText"), QString::fromUtf8("متصل"));
        QVERIFY(AppLocalizations::instance().isRightToLeft());
        // Layouts bound to isRightToLeft mirror: left-aligned text now starts on the right.
        QCOMPARE(item("title")->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
        // The way back is tested too: a text that followed only the first change, or an alignment
        // that stayed mirrored, fails here.
        AppLocalizations::setLocale(QLocale(QLocale::English));
        QCOMPARE(text("statusText"), QStringLiteral("Connected"));
        QCOMPARE(item("title")->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
    }

    void brandChangeRedrawsTextsAndColoursTogether() {
        QCOMPARE(color("connectButton"), QColor::fromRgba(0xFF2563EB));
        QCOMPARE(item("connectLabel")->property("color").value<QColor>(), QColor(Qt::white));
        // From here on the page has to take the new name and the new colours from a single call,
        // with no reload.
        BrandingService::instance().apply(kYellowBrand);
        QCOMPARE(text("title"), QStringLiteral("Authenticate to access Acme"));
        QCOMPARE(color("connectButton"), QColor::fromRgba(0xFFFFEB3B));
        const QColor ink = item("connectLabel")->property("color").value<QColor>();
        // The label must have left white behind: it now needs at least 3.0 against the yellow
        // fill.
        QVERIFY(contrastRatio(ink.rgba(), 0xFFFFEB3B) >= 3.0);
        // The accent that text links use is darkened until it reads on the light surface.
        QVERIFY(contrastRatio(item("helpLink")->property("color").value<QColor>().rgba(), 0xFFF3F4F6) >= 4.5);
    }

    void darkThemeRedrawsEveryColour() {
        // Only the brightness changes; brand and language stay at the values init() set.
        AppTheme::instance().setDark(true);
        QCOMPARE(color("page"), QColor::fromRgba(0xFF0A0A0A));
        QCOMPARE(color("card"), QColor::fromRgba(0xFF161616));
        QCOMPARE(item("title")->property("color").value<QColor>(), QColor::fromRgba(0xFFF5F5F5));
    }

    void screenshots() {
        if (qEnvironmentVariableIsEmpty("HALVEX_SCREENSHOT_DIR")) QSKIP("HALVEX_SCREENSHOT_DIR not set");
        struct Shot {
            const char* file;
            bool dark;
            bool yellow;
            bool arabic;
        };
        // Six of the eight combinations: both brands in both themes in English, and in Arabic each
        // theme once and each brand once.
        for (const Shot& shot : {Shot{"theme-light-default.png", false, false, false},
                                 Shot{"theme-dark-default.png", true, false, false},
                                 Shot{"theme-light-yellow.png", false, true, false},
                                 Shot{"theme-dark-yellow.png", true, true, false},
                                 Shot{"theme-light-yellow-ar.png", false, true, true},
                                 Shot{"theme-dark-default-ar.png", true, false, true}}) {
            // All three settings are made for every shot, so none is carried over from the one
            // before.
            AppTheme::instance().setDark(shot.dark);
            if (shot.yellow)
                BrandingService::instance().apply(kYellowBrand);
            else
                BrandingService::instance().reset();
            AppLocalizations::setLocale(QLocale(shot.arabic ? QLocale::Arabic : QLocale::English));
            capture(QString::fromLatin1(shot.file));
        }
    }
};

// The page needs a real window, so this test starts a full GUI application.
QTEST_MAIN(LivePageTest)
#include "live_page_test.moc"
