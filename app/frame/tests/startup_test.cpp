// Start-up as the host runs it, on fakes of the window, the tray and the host's channel:
// the window's options and behaviour, the tray's actions, and a new brand or language
// reaching the title, the tray and every text at once. Also the Qt window plug-in on a
// real (offscreen) window: its minimum size and prevent-close.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/platform/window_manager_qt.h"
#include "item_finder.h"
#include "started_app.h"

using namespace halvex;
using namespace std::chrono_literals;

using test::StartedApp;

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    // The graphics API has to be chosen before the first Quick window sets up its scene; software
    // rendering needs no GPU.
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
    // Brand and language are process-wide, and one test leaves "Acme" and Arabic behind. Resetting
    // them before each test keeps the expected texts independent of the order.
    void init() {
        BrandingService::instance().reset();
        AppLocalizations::setLocale(QLocale(QLocale::English));
    }

    void windowIsSetUpInOrder() {
        StartedApp app;
        QVERIFY(app.frame);
        QVERIFY(!app.window->startsHidden());
        // Prevent-close comes before show because start-up does not await the showing task: while
        // the options are being applied, startApp goes on and turns prevent-close on. The wait
        // lets the task finish with show and focus.
        QTRY_COMPARE(app.window->calls,
                     (QStringList{"ensureInitialized", "applyWhenReady", "preventClose on", "show", "focus"}));
        QCOMPARE(app.window->options.size, QSize(1100, 750));
        QVERIFY(app.window->options.center);
        QCOMPARE(app.window->options.minimumSize, QSize(800, 600));
        QCOMPARE(app.window->title(), QStringLiteral("Halvex"));
        QCOMPARE(app.tray->toolTip, QStringLiteral("Halvex - Disconnected"));
        // Start-up initialises the delegate that was already installed, and does so once.
        QCOMPARE(app.notifier->initCalls, 1);
        QVERIFY(test::findItem(app.frame, "SplashScreen"));
    }

    // Started minimised, the window stays hidden (the host does not show it either) and the
    // app is in the tray; the tray brings the window, sized and titled, on its first show.
    void minimisedStartStaysInTheTray_data() {
        QTest::addColumn<bool>("startedAtSignIn");
        QTest::addColumn<QVariantMap>("stored");
        // Either source is enough to start hidden. This row sets the flag with nothing stored, the
        // next one leaves it off and stores the setting.
        QTest::newRow("started at sign-in") << true << QVariantMap{};
        QTest::newRow("the stored setting") << false << QVariantMap{{"settings_start_minimised", true}};
    }
    void minimisedStartStaysInTheTray() {
        QFETCH(bool, startedAtSignIn);
        QFETCH(QVariantMap, stored);
        StartedApp app([&](AppPlugins& plugins) {
            plugins.startMinimised = startedAtSignIn;
            // The cast holds because StartedApp has just put its own FakePreferenceStore there.
            // The values must be in place now, as start-up reads the settings before it decides
            // whether to show the window.
            auto* preferences = static_cast<testing::FakePreferenceStore*>(plugins.preferences.get());
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) preferences->values.insert(it.key(), it.value());
        });
        // The whole list is compared, so a show or focus after prevent-close would make it differ.
        QTRY_COMPARE(app.window->calls, (QStringList{"ensureInitialized", "applyWhenReady", "preventClose on"}));
        QVERIFY(app.window->startsHidden());
        QVERIFY(!app.window->isVisible());
        QCOMPARE(app.tray->toolTip, QStringLiteral("Halvex - Disconnected"));
        QCOMPARE(app.window->options.size, QSize(1100, 750));
        // The click runs the tray's open action, which shows and focuses the window that start-up
        // left hidden.
        app.tray->click();
        QVERIFY(app.window->isVisible());
    }

    // Another start of the program asks through the host; the app shows and focuses the
    // window, also one that started in the tray.
    void anotherStartShowsTheWindow() {
        StartedApp app([](AppPlugins& plugins) { plugins.startMinimised = true; });
        QTRY_COMPARE(app.window->calls, (QStringList{"ensureInitialized", "applyWhenReady", "preventClose on"}));
        app.window->requestShow();
        QVERIFY(app.window->isVisible());
        // Looks at the last two calls only: three from start-up plus these two make five, so the
        // slice begins at index 3.
        QCOMPARE(app.window->calls.mid(app.window->calls.size() - 2), (QStringList{"show", "focus"}));
    }

    void closingHidesAndLeavesTheTunnel() {
        StartedApp app;
        QTRY_VERIFY(app.window->isVisible());
        // With prevent-close on, this becomes a close request, which start-up answers by hiding
        // the window. That is why it is invisible but not `closed`, and why neither the tunnel nor
        // the tray is touched.
        app.window->close();
        QVERIFY(!app.window->isVisible());
        QVERIFY(!app.window->closed);
        QVERIFY(!app.channelCalls.contains(QStringLiteral("disconnect")));
        QVERIFY(!app.tray->destroyed);
        app.tray->click();  // back from the tray
        QVERIFY(app.window->isVisible());
        QCOMPARE(app.window->calls.mid(app.window->calls.size() - 2), (QStringList{"show", "focus"}));
        QVERIFY(app.exits.isEmpty());
    }

    void trayQuitStopsTheTunnelAndExits() {
        StartedApp app;
        app.tray->choose(QStringLiteral("quit"));
        // The quit action is not awaited by the tray, so the test waits for the exit code. Exit is
        // the last step, so the checks below need no waiting of their own.
        QTRY_COMPARE(app.exits, QList<int>{0});
        QCOMPARE(app.channelCalls.count(QStringLiteral("disconnect")), 1);
        QCOMPARE(app.notifier->log.filter(QStringLiteral("cancel 1001")).size(), 1);  // dismissed
        QVERIFY(app.tray->destroyed);
        QVERIFY(app.window->closed);
    }

    void brandAndLanguageReachEveryTextAtOnce() {
        StartedApp app;
        // Built on the app's engine, because start-up installs the live texts there. The same
        // label is kept throughout: its text has to change in place, not through a new object.
        QQmlComponent component(&app.engine);
        // The address merely names the source for QML; the text comes from the data given here and
        // no file is read.
        component.setData("import QtQuick\nText { objectName: \"label\"; text: qsTrId(\"authenticateToAccess\") }\n",
                          QUrl(QStringLiteral("file:///label.qml")));
        std::unique_ptr<QObject> label(component.create());
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), QStringLiteral("Authenticate to access Halvex"));

        // The checks follow without a wait, so the new brand has to reach the label, the title and
        // the tray within this call.
        BrandingService::instance().apply(Branding(QStringLiteral("Acme"), 0xFF2563EB, 0xFF0F172A));
        QCOMPARE(label->property("text").toString(), QStringLiteral("Authenticate to access Acme"));
        QCOMPARE(app.window->title(), QStringLiteral("Acme"));
        QCOMPARE(app.tray->toolTip, QStringLiteral("Acme - Disconnected"));
        QCOMPARE(app.tray->menu.first().label, QStringLiteral("Acme - Disconnected"));

        // Changes the language alone. The Arabic text must still carry "Acme", so a new language
        // may not bring back the default brand.
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QCOMPARE(label->property("text").toString(), QString::fromUtf8("قم بالمصادقة للوصول إلى Acme"));
    }

    void qtWindowHoldsItsMinimumSize() {
        QQuickWindow window;
        QtWindowManager manager(&window);
        window.show();
        test::runTask(manager.applyWhenReady({QSize(1100, 750), true, QSize(800, 600), QStringLiteral("Halvex")}));
        QCOMPARE(window.size(), QSize(1100, 750));
        QCOMPARE(window.title(), QStringLiteral("Halvex"));
        // Both sides are below the minimum and are raised, giving 800 x 600. In the next resize
        // just the width is too small: 790 becomes 800 and the height of 900 stays. The waits
        // allow the correction to arrive after the resize.
        window.resize(500, 400);
        QTRY_COMPARE(window.size(), QSize(800, 600));
        window.resize(790, 900);
        QTRY_COMPARE(window.size(), QSize(800, 900));
    }

    void qtWindowPreventsClose() {
        QQuickWindow window;
        QtWindowManager manager(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int requests = 0;
        // Counts the requests, to tell a held-back close, which raises one, from a real close,
        // which must raise none.
        connect(&manager, &WindowManager::closeRequested, this, [&] { ++requests; });
        manager.setPreventClose(true);
        window.close();
        QCOMPARE(requests, 1);
        QVERIFY(window.isVisible());
        manager.setPreventClose(false);
        // With prevent-close off, the manager's close really closes the window, and the count
        // stays at 1.
        manager.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(requests, 1);
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
