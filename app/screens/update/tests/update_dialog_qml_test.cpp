// The update dialog on screen, found by object name: the offer, the download with its
// progress, the started setup, failures and a mandatory update that cannot be put off.
// A real HTTPS server streams the setup; the host's update channel is in memory.
// With HALVEX_SCREENSHOT_DIR set, the downloading stage is also written there in English
// and Arabic, light and dark.

#include "core/l10n/app_localizations.h"
#include "core/l10n/live_texts.h"
#include "core/platform/async.h"
#include "core/platform/testing/fakes.h"
#include "core/theme/app_theme.h"
#include "core/update/update_installer.h"
#include "core/update/update_service.h"
#include "download_server.h"
#include "fake_update_host.h"
#include "item_finder.h"
#include "screens/update/update_dialog_model.h"
#include "screens/update/update_prompt.h"
#include "tls_identity.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;

// Keeps one window and certificate for the whole run and gives each test a new server, host,
// installer and service. A test opens the prompt through showPrompt, presses buttons by object
// name and polls what the dialog shows, since the prompt is a coroutine that moves on only when
// the event loop turns. Locale, theme and the flag that a prompt is showing are process-wide, so
// init resets the first two and cleanup waits for the last.
class UpdateDialogQmlTest : public QObject {
    Q_OBJECT

    QTemporaryDir _tlsDir;
    std::optional<TlsIdentity> _tls;
    std::unique_ptr<QQuickView> _view;
    std::unique_ptr<DownloadServer> _server;
    std::unique_ptr<FakeUpdateHost> _host;
    testing::FakePreferenceStore _preferences;
    testing::FakePackageInfo _package;
    testing::FakeClock _clock;
    std::shared_ptr<UpdateService> _service;
    std::shared_ptr<UpdateInstaller> _installer;
    // Counts quit requests. The quit action holds its own share, so a late call from an earlier
    // test's installer raises the old counter, not the new one.
    std::shared_ptr<int> _quits;
    bool _promptDone = false;

    QQuickItem* item(const char* name) const { return findItem(_view->contentItem(), name); }
    // False for a missing item as well as a hidden one; isVisible also turns false when a parent
    // item is hidden.
    bool shown(const char* name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    // Invokes "activated" directly instead of sending a mouse click, so the button's position does
    // not matter. A failed check returns from here only: the test is marked failed, but the caller
    // runs on.
    void press(const char* name) {
        QQuickItem* button = item(name);
        QVERIFY2(button && button->isVisible(), name);
        QMetaObject::invokeMethod(button, "activated");
    }

    // Returns with the prompt still open: the coroutine runs on in the background and sets
    // _promptDone once UpdatePrompt::show has ended.
    void showPrompt(bool required, QQuickItem* context = nullptr) {
        UpdateInfo info;
        info.latestBuild = 20;
        info.latestVersion = "1.5.0";
        info.url = QUrl(_server->url());
        info.notes = "Faster connects.\nFixes for sleep and wake.";
        info.required = required;
        _promptDone = false;
        UpdateTimings timings;
        // Short, so that a mandatory dialog closed without an answer comes back well within the
        // polling time.
        timings.repromptDelay = 10ms;
        // Must take its data as parameters, which are copied into the coroutine frame. Captures
        // would live in the lambda object, which is gone once showPrompt returns.
        auto run = [](UpdateDialogQmlTest* test, QQuickItem* context, UpdateInfo info,
                      UpdateTimings timings) -> QCoro::Task<void> {
            auto prompt = UpdatePrompt::show(context, AppVersion{"1.4.0", 12}, info, test->_service,
                                             test->_installer, timings);
            co_await std::move(prompt);
            test->_promptDone = true;
        };
        fireAndForget(run(this, context ? context : _view->rootObject(), info, timings));
        QTRY_VERIFY(shown("update_dialog_content"));
    }

    // The dialog itself (a popup, not an item), to close it the way a vanishing window would.
    QObject* dialog() const {
        QQuickItem* content = item("update_dialog_content");
        return content && content->parentItem() ? content->parentItem()->parent() : nullptr;
    }

    void capture(const QString& fileName) {
        const QString dir = qEnvironmentVariable("HALVEX_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QTest::qWait(100);
        const QImage shot = _view->grabWindow();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(dir + QLatin1Char('/') + fileName));
    }

private slots:
    void initTestCase() {
        _tls = TlsIdentity::make(_tlsDir);
        if (!_tls) QSKIP("openssl is not available to make a test certificate");
        _tls->trustInThisProcess();
        // Has to come before the first QQuickWindow is made, because Qt fixes the graphics API
        // then. Software rendering needs no GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        _view = std::make_unique<QQuickView>();
        _view->engine()->addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
        LiveTexts::install(_view->engine());
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        _view->setSource(QUrl::fromLocalFile(QStringLiteral(DIALOG_HOST_QML)));
        QVERIFY2(_view->status() == QQuickView::Ready, qPrintable(QDebug::toString(_view->errors())));
        _view->resize(480, 720);
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        AppTheme::instance().setDark(false);
        _server = std::make_unique<DownloadServer>(_tls->certificate, _tls->key);
        _server->script.body = setupBody(2 * 1024 * 1024);
        _host = std::make_unique<FakeUpdateHost>();
        UpdateTimings timings;
        timings.quitDelay = 1ms;
        _installer = std::make_shared<UpdateInstaller>(&_host->registry, timings);
        _quits = std::make_shared<int>(0);
        _installer->setQuitAction([quits = _quits] { ++*quits; });
        _service = std::make_shared<UpdateService>("https://127.0.0.1:1/api", &_preferences, _package, _clock);
    }

    void cleanup() {
        // Deleting the dialog takes its model along, which ends the prompt's wait. The showing
        // flag must then fall before the next test, as a show() while it is set returns at once
        // without a dialog.
        if (QObject* open = dialog()) delete open;
        QTRY_VERIFY(!UpdatePrompt::isShowing());
    }

    void offerDownloadAndStart() {
        showPrompt(false);
        QCOMPARE(text("update_title"), QString("Update available"));
        QCOMPARE(text("update_version_line"), QString("Version 1.5.0 is ready to install. You have version 1.4.0."));
        QVERIFY(shown("update_notes"));
        QVERIFY(!shown("update_required_note"));
        QVERIFY(shown("update_later"));
        QVERIFY(item("update_now")->hasActiveFocus());

        _server->script.stallAfter = 1024 * 1024;  // halfway, until the test lets it go
        press("update_now");
        QTRY_VERIFY(shown("update_progress"));
        // The server holds at 1048576 of 2097152 bytes, so the fraction is 0.5 and the label stays
        // at 50% until the test goes on.
        QTRY_COMPARE(text("update_progress_label"), QString("Downloading the update... 50%"));
        QCOMPARE(text("update_size"), QString("1.0 / 2.0 MB"));
        QVERIFY(!shown("update_later"));
        QVERIFY(!shown("update_now"));
        QTRY_VERIFY(item("update_cancel")->hasActiveFocus());

        // Cancel returns to the same offer and leaves nothing behind.
        press("update_cancel");
        QTRY_VERIFY(shown("update_now"));
        QCOMPARE(text("update_version_line"), QString("Version 1.5.0 is ready to install. You have version 1.4.0."));
        QVERIFY(QDir(_host->cacheDir).isEmpty());

        _server->script.stallAfter.reset();
        press("update_now");
        QTRY_VERIFY(shown("update_launched"));
        QCOMPARE(text("update_manual_hint"), QString("You can also download it yourself from:"));
        QCOMPARE(text("update_manual_address"), _server->url());
        QVERIFY(shown("update_reopen"));
        QVERIFY(shown("update_later"));
        QTRY_COMPARE(*_quits, 1);
        QCOMPARE(_host->started.size(), 1);

        press("update_later");
        QTRY_VERIFY(_promptDone);
        // Starting the download went through markUpdateStarted; Later must undo that mark through
        // markPostponed, even after the setup has started.
        QVERIFY(!_preferences.values.contains(UpdateService::kPendingKey));
    }

    // On Linux, an answer without a Linux package is offered through the download page:
    // its button in place of Update now, the page's address in the box, in either language.
    void withoutAPackageTheOfferIsTheDownloadPage() {
        AppLocalizations::setProviderWebsiteHost("vpn.example.com");
        UpdateTimings timings;
        timings.quitDelay = 1ms;
        // Has to be in place before showPrompt: the model asks the installer once, in its
        // constructor, whether it can install this update.
        _installer = std::make_shared<UpdateInstaller>(&_host->registry, timings, UpdateFormat::debianPackage);
        showPrompt(false);
        QVERIFY(shown("update_download_page"));
        QVERIFY(!shown("update_now"));
        QVERIFY(shown("update_later"));
        QTRY_VERIFY(item("update_download_page")->hasActiveFocus());
        QCOMPARE(text("update_download_page"), QString("Open the download page"));
        QCOMPARE(text("update_manual_hint"), QString("Get the new version from the download page:"));
        QCOMPARE(text("update_manual_address"), QString("https://vpn.example.com/"));

        auto* model = qvariant_cast<UpdateDialogModel*>(dialog()->property("model"));
        QVERIFY(model);
        QList<QUrl> opened;
        // Takes the place of the desktop's handler, so that no browser opens. Returning true
        // reports the page as opened.
        model->setUrlOpener([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        press("update_download_page");
        // Compared without waiting, since openDownloadPage runs straight through with no
        // coroutine.
        QCOMPARE(opened, QList<QUrl>{QUrl("https://vpn.example.com/")});
        QVERIFY(shown("update_download_page"));
        QCOMPARE(_server->requests, 0);

        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QTRY_COMPARE(text("update_download_page"), QString::fromUtf8("فتح صفحة التنزيل"));
        QCOMPARE(text("update_manual_hint"), QString::fromUtf8("احصل على الإصدار الجديد من صفحة التنزيل:"));
        AppLocalizations::setProviderWebsiteHost("");
    }

    void failureShowsItsTextAndTryAgain() {
        // This body arrives complete but is refused as invalidFile, which failureKey maps to the
        // text checked below.
        _server->script.body = setupBody(900 * 1024);
        showPrompt(false);
        press("update_now");
        QTRY_VERIFY(shown("update_error"));
        QCOMPARE(text("update_error"), QString("The downloaded file was not a valid update, so nothing was installed."));
        QVERIFY(shown("update_retry"));
        QVERIFY(shown("update_manual_address"));

        // Retry runs in the same dialog and model, which clear the old failure and download again,
        // now getting the new body.
        _server->script.body = setupBody(2 * 1024 * 1024);
        press("update_retry");
        QTRY_VERIFY(shown("update_launched"));
        QTRY_COMPARE(*_quits, 1);
    }

    void mandatoryUpdateHasNoLaterAndIgnoresEscape() {
        // A screen made by the engine, as every screen of the app is.
        QQmlComponent page(_view->engine());
        page.setData("import QtQuick\nItem {}\n", QUrl(QStringLiteral("file:///halvex/screen.qml")));
        auto* screen = qobject_cast<QQuickItem*>(page.create());
        QVERIFY(screen);
        // Gives the page a window, which openDialog needs to attach the dialog. Only the visual
        // parent is set, so the test still owns the item and can delete it below.
        screen->setParentItem(_view->rootObject());
        showPrompt(true, screen);
        QVERIFY(shown("update_required_note"));
        QCOMPARE(text("update_required_note"), QString("This update is required to keep using the app."));
        QVERIFY(!shown("update_later"));
        QTest::keyClick(_view.get(), Qt::Key_Escape);
        // There is no change to poll for when nothing should happen, so a fixed wait gives a wrong
        // close time to show.
        QTest::qWait(50);
        QVERIFY(shown("update_dialog_content"));
        QVERIFY(!_promptDone);

        // A second prompt while one shows does nothing.
        bool secondDone = false;
        auto second = [&]() -> QCoro::Task<void> {
            auto prompt = UpdatePrompt::show(_view->rootObject(), AppVersion{}, UpdateInfo{}, _service, _installer);
            co_await std::move(prompt);
            secondDone = true;
        };
        fireAndForget(second());
        // Holds without a turn of the event loop: show() finds the showing flag set and returns
        // before it ever suspends.
        QVERIFY(secondDone);

        // Closed without an answer, it comes back while its screen exists.
        QObject* first = dialog();
        // The wait ends with no answer given, and because the update is required the loop sleeps
        // for repromptDelay, 10 ms here, and opens a new dialog with a new model.
        delete first;
        QTRY_VERIFY(dialog() && dialog() != first && shown("update_dialog_content"));
        QVERIFY(!_promptDone);

        press("update_now");
        QTRY_VERIFY(shown("update_launched"));
        QVERIFY(!shown("update_later"));
        QTRY_COMPARE(*_quits, 1);

        // The prompt holds the page through a QPointer, which is null by the time the loop wakes
        // from its delay, so the loop ends and _promptDone is set.
        delete screen;  // with its screen gone, it is not shown again
        delete dialog();
        QTRY_VERIFY(_promptDone);
    }

    void screenshots() {
        if (qEnvironmentVariableIsEmpty("HALVEX_SCREENSHOT_DIR")) QSKIP("HALVEX_SCREENSHOT_DIR not set");
        struct Shot {
            const char* file;
            bool dark;
            bool arabic;
        };
        for (const Shot& shot : {Shot{"update-dialog-light.png", false, false}, Shot{"update-dialog-dark.png", true, false},
                                 Shot{"update-dialog-light-ar.png", false, true},
                                 Shot{"update-dialog-dark-ar.png", true, true}}) {
            // Makes a new server and host for each picture and restores light and English before
            // the picture's own settings are applied.
            init();
            AppTheme::instance().setDark(shot.dark);
            if (shot.arabic) AppLocalizations::setLocale(QLocale(QLocale::Arabic));
            // 1300 KiB of 2048 KiB makes the picture settle at "1.3 / 2.0 MB" and 63%.
            _server->script.stallAfter = 1300 * 1024;
            showPrompt(false);
            press("update_now");
            // sizeText formats with QString::number, which ignores the locale, so this check also
            // holds in Arabic.
            QTRY_VERIFY(text("update_size").startsWith("1."));  // stalled past 1 MB of 2
            capture(QString::fromLatin1(shot.file));
            press("update_cancel");
            QTRY_VERIFY(shown("update_later"));
            press("update_later");
            QTRY_VERIFY(_promptDone);
        }
    }
};

QTEST_MAIN(UpdateDialogQmlTest)
#include "update_dialog_qml_test.moc"
