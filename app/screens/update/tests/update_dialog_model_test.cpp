// The update dialog's stages as its model runs them: a real HTTPS download, the host's
// update channel in memory.

#include "core/l10n/app_localizations.h"
#include "core/platform/testing/fakes.h"
#include "core/update/update_installer.h"
#include "core/update/update_service.h"
#include "download_server.h"
#include "fake_update_host.h"
#include "screens/update/update_dialog_model.h"
#include "tls_identity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;


// Each test builds its own Rig, so servers, stores and files are not carried from one to the next;
// only the certificate is shared.
class UpdateDialogModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir _tlsDir;
    // Empty until initTestCase() has made it. The tests dereference it without a check because a
    // skip there skips all of them.
    std::optional<TlsIdentity> _tls;

    // Joins a real model, service and installer with a local server and in-memory fakes. The offer
    // is written by hand, and amend can change it before the model receives it.
    struct Rig {
        Rig(const TlsIdentity& tls, bool required, UpdateFormat format = UpdateFormat::windowsSetup,
            std::function<void(UpdateInfo&, const QByteArray&)> amend = {})
            : server(tls.certificate, tls.key) {
            UpdateTimings timings;
            // Keeps the wait between starting the setup and quitting down to a millisecond.
            timings.quitDelay = 1ms;
            installer = std::make_unique<UpdateInstaller>(&host.registry, timings, format);
            // The quit comes a moment after the setup started, possibly after the rig is gone.
            installer->setQuitAction([quits = quits] { ++*quits; });
            service = std::make_unique<UpdateService>("https://127.0.0.1:1/api", &preferences, package, clock);
            UpdateInfo info;
            info.latestBuild = 20;
            info.latestVersion = "1.5.0";
            info.url = QUrl(server.url());
            info.required = required;
            // Two MiB is large enough to be accepted; the failure table shows 900 KiB being turned
            // down as too small.
            server.script.body = setupBody(2 * 1024 * 1024);
            // Has to run before the model is made, since the model is given the offer on
            // construction.
            if (amend) amend(info, server.script.body);
            model = std::make_unique<UpdateDialogModel>(info, AppVersion{"1.4.0", 12}, *service, *installer);
            // Records the address in place of opening a browser, and reports success.
            model->setUrlOpener([this](const QUrl& url) {
                opened.append(url);
                return true;
            });
        }
        // Hidden entries are listed too, so an empty result means that no partial file is left
        // under any name.
        QStringList folder() const {
            return QDir(host.cacheDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        }

        // Members are destroyed in reverse order: the model goes before the service and installer
        // it uses, and those go before the fakes they point to. Keep the fakes declared first.
        FakeUpdateHost host;
        DownloadServer server;
        testing::FakePreferenceStore preferences;
        testing::FakePackageInfo package;
        testing::FakeClock clock;
        std::unique_ptr<UpdateInstaller> installer;
        std::unique_ptr<UpdateService> service;
        std::unique_ptr<UpdateDialogModel> model;
        std::shared_ptr<int> quits = std::make_shared<int>(0);
        QList<QUrl> opened;
    };

private slots:
    void initTestCase() {
        _tls = TlsIdentity::make(_tlsDir);
        if (!_tls) QSKIP("openssl is not available to make a test certificate");
        // The download goes over real HTTPS, so the process has to accept the test certificate
        // before the first Rig connects.
        _tls->trustInThisProcess();
    }

    void updateNowDownloadsStartsTheSetupAndQuits() {
        Rig rig(*_tls, false);
        QCOMPARE(rig.model->stageName(), QString("prompt"));
        QList<int> percents;
        connect(rig.model.get(), &UpdateDialogModel::changed, this, [&] {
            if (rig.model->stage() == UpdateDialogModel::Stage::downloading) percents.append(rig.model->percent());
        });
        rig.model->updateNow();
        QCOMPARE(rig.model->stageName(), QString("downloading"));
        // The mark is stored as soon as the download starts, before it has finished.
        QVERIFY(rig.preferences.values.value(UpdateService::kPendingKey).toBool());
        QTRY_COMPARE(rig.model->stageName(), QString("launched"));
        QCOMPARE(rig.host.started, QStringList{QDir(rig.host.cacheDir).filePath("update-20.exe")});
        QVERIFY(percents.size() >= 3);
        // Progress may repeat a value but never go back, and it has to reach 100 while the stage
        // is still downloading.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(percents.last(), 100);
        // The body is 2 * 1024 * 1024 bytes and reads as 2.0, so a megabyte is counted as 1024 *
        // 1024 here; with a million bytes it would read 2.1.
        QCOMPARE(rig.model->sizeText(), QString("2.0 / 2.0 MB"));
        QTRY_COMPARE(*rig.quits, 1);

        // Open installer again: the same file, no second download.
        rig.model->install();
        QTRY_COMPARE(rig.host.started.size(), 2);
        // The count stays at one after the second start, which shows that the downloaded file was
        // used again.
        QCOMPARE(rig.server.requests, 1);
        QTRY_COMPARE(*rig.quits, 2);
    }

    // On Linux with a package in the answer, Update now downloads the package and hands it
    // to the package installer; the offer is the usual one.
    void linuxInstallsTheAnnouncedPackage() {
        Rig rig(*_tls, false, UpdateFormat::debianPackage, [&](UpdateInfo& info, const QByteArray& body) {
            // The package takes the server's address and the real SHA-256 of the body. It must
            // copy the address before the next statement points the offer elsewhere, at a port
            // where a mistaken download would fail.
            info.linuxPackage = LinuxPackage{info.url.value(), "1.5.0",
                                             QCryptographicHash::hash(body, QCryptographicHash::Sha256), {}};
            info.url = QUrl("https://127.0.0.1:1/setup.exe");
        });
        QVERIFY(!rig.model->offersDownloadPage());
        QCOMPARE(rig.model->downloadAddress(), QString("https://127.0.0.1:1/setup.exe"));
        rig.model->updateNow();
        QTRY_COMPARE(rig.model->stageName(), QString("launched"));
        // The fake records the file and the version as one text. The file has the .deb ending and
        // the number of the offered build.
        QCOMPARE(rig.host.packages, QStringList{QDir(rig.host.cacheDir).filePath("update-20.deb") + " 1.5.0"});
        QVERIFY(rig.host.started.isEmpty());
        QVERIFY(rig.opened.isEmpty());
    }

    // On Linux without a package the dialog offers the provider's download page: nothing
    // is downloaded, the page opens and the dialog stays on the offer.
    void linuxWithoutAPackageOffersTheDownloadPage() {
        AppLocalizations::setProviderWebsiteHost("vpn.example.com");
        Rig rig(*_tls, true, UpdateFormat::debianPackage);
        QVERIFY(rig.model->offersDownloadPage());
        QCOMPARE(rig.model->downloadAddress(), QString("https://vpn.example.com/"));
        rig.model->openDownloadPage();
        rig.model->updateNow();
        // Both calls lead to the page, hence two equal entries.
        QCOMPARE(rig.opened, (QList<QUrl>{QUrl("https://vpn.example.com/"), QUrl("https://vpn.example.com/")}));
        QCOMPARE(rig.model->stageName(), QString("prompt"));
        QCOMPARE(rig.server.requests, 0);
        QVERIFY(rig.host.calls.isEmpty());

        // Made while the website host is still set, so it is the package format that decides
        // whether the page is offered.
        Rig windows(*_tls, false);
        QVERIFY(!windows.model->offersDownloadPage());
        AppLocalizations::setProviderWebsiteHost("");
    }

    void failuresShowTheirKindAndTryAgainStartsOver_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("installError");
        QTest::addColumn<QString>("textKey");
        // Each row spoils one thing: the size, the first bytes, the HTTP status or the start of
        // the setup. Two different faults in the file share one text key.
        QTest::newRow("too small") << setupBody(900 * 1024) << 200 << "" << "updateFileInvalid";
        QTest::newRow("not an executable") << setupBody(2 * 1024 * 1024, "PK") << 200 << "" << "updateFileInvalid";
        QTest::newRow("server error") << setupBody(2 * 1024 * 1024) << 500 << "" << "updateDownloadFailed";
        QTest::newRow("host cannot start it") << setupBody(2 * 1024 * 1024) << 200 << "LAUNCH_FAILED"
                                              << "updateInstallerFailed";
    }

    void failuresShowTheirKindAndTryAgainStartsOver() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, installError);
        QFETCH(QString, textKey);
        Rig rig(*_tls, false);
        rig.server.script.body = body;
        rig.server.script.status = status;
        rig.host.installError = installError;
        rig.model->updateNow();
        QTRY_COMPARE(rig.model->stageName(), QString("failed"));
        QCOMPARE(rig.model->failureKey(), textKey);
        QCOMPARE(rig.model->downloadAddress(), rig.server.url());
        QVERIFY(!rig.folder().contains("update-20.exe.part"));

        // A fresh script also takes back the status of the row, so the second attempt meets a
        // server that works.
        rig.server.script = DownloadScript{};
        rig.server.script.body = setupBody(2 * 1024 * 1024);
        rig.host.installError.clear();
        rig.model->updateNow();
        // The old failure must be cleared as soon as the new attempt starts, not when it ends.
        QCOMPARE(rig.model->failureKey(), QString());
        QTRY_COMPARE(rig.model->stageName(), QString("launched"));
    }

    void cancelReturnsToTheOffer() {
        Rig rig(*_tls, false);
        // The server stops after 512 KiB of 2 MiB, so the download cannot finish before the cancel
        // arrives.
        rig.server.script.stallAfter = 512 * 1024;
        rig.model->updateNow();
        QTRY_VERIFY(rig.model->received() > 0);
        rig.model->requestClose();  // Escape while downloading cancels
        QTRY_COMPARE(rig.model->stageName(), QString("prompt"));
        QVERIFY(rig.folder().isEmpty());
        QVERIFY(rig.host.started.isEmpty());
    }

    void laterForgetsThePendingMark() {
        Rig rig(*_tls, false);
        // Set by hand, as no download runs in this test to leave the mark.
        rig.preferences.values[UpdateService::kPendingKey] = true;
        QSignalSpy closed(rig.model.get(), &UpdateDialogModel::closeRequested);
        rig.model->requestClose();  // Escape in the offer acts as Later
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toBool(), true);
        QVERIFY(!rig.preferences.values.contains(UpdateService::kPendingKey));
    }

    void aMandatoryUpdateCannotBePutOff() {
        Rig rig(*_tls, true);
        rig.preferences.values[UpdateService::kPendingKey] = true;
        QSignalSpy closed(rig.model.get(), &UpdateDialogModel::closeRequested);
        // Both ways out are tried, the Later button's and Escape's; neither may close the dialog
        // or remove the mark.
        rig.model->later();
        rig.model->requestClose();
        QCOMPARE(closed.size(), 0);
        QVERIFY(rig.preferences.values.value(UpdateService::kPendingKey).toBool());
        QCOMPARE(rig.model->stageName(), QString("prompt"));
    }

    void closingTheDialogStopsTheDownload() {
        Rig rig(*_tls, false);
        rig.server.script.stallAfter = 512 * 1024;
        rig.model->updateNow();
        QTRY_VERIFY(rig.model->received() > 0);
        // Destroys the model in the middle of the download. The partial file must still be
        // removed, and the short wait below gives a late start of the setup time to show.
        rig.model.reset();
        QTRY_VERIFY(rig.folder().isEmpty());
        QTest::qWait(50);
        QVERIFY(rig.host.started.isEmpty());
    }
};

// The model is tested without any window, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(UpdateDialogModelTest)
#include "update_dialog_model_test.moc"
