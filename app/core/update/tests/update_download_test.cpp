// Downloading and starting a setup program: a real HTTPS server on 127.0.0.1 streams
// the body, the host's update channel is in memory.

#include "core/update/update_installer.h"
#include "core/update/update_failure.h"
#include "download_server.h"
#include "fake_update_host.h"
#include "task_runner.h"
#include "tls_identity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * 1024;


// One progress report as the installer made it. The total stays empty while the server has not
// announced a length.
struct ProgressCall {
    qint64 received;
    std::optional<qint64> total;
};

// Both waiting limits are 300 ms, so a test whose server goes silent ends quickly. The quit delay
// is short but not zero: install must still return before the quit action runs.
UpdateTimings fastTimings() {
    UpdateTimings t;
    t.headerLimit = 300ms;
    t.gapLimit = 300ms;
    t.quitDelay = 1ms;
    return t;
}

}  // namespace

// Most tests build their own Rig, script the server or host before the transfer starts, run it to
// its end, then check the result or the exception, the cache folder and the request count. Only
// the TLS identity is shared between tests.
class UpdateDownloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir _tlsDir;
    // Empty until initTestCase fills it. The tests dereference it unchecked, which holds because a
    // skip in initTestCase keeps Qt Test from running any of them.
    std::optional<TlsIdentity> _tls;

    // Member order matters: the installer takes a pointer to the host's registry, so the host is
    // declared first and is destroyed after it. The build number 20 set here is what later shows
    // up in file names such as update-20.exe.
    struct Rig {
        explicit Rig(const TlsIdentity& tls, UpdateFormat format = UpdateFormat::windowsSetup)
            : server(tls.certificate, tls.key), installer(&host.registry, fastTimings(), format) {
            info.latestBuild = 20;
            info.latestVersion = QStringLiteral("1.5.0");
            info.url = QUrl(server.url());
        }
        // Runs one download to its end and returns the file path, or lets the failure out as an
        // exception. Token and progress list are renewed on each call, so a second download in the
        // same rig starts uncancelled and with no old reports.
        QString download() {
            token = std::make_shared<DownloadCancelToken>();
            progress.clear();
            return runTask(installer.download(info, token, [this](qint64 received, std::optional<qint64> total) {
                progress.append({received, total});
                // The hook is optional, and calling an empty std::function would throw. It runs
                // after the report is stored and while the transfer is still active, so it can
                // cancel from inside the callback.
                if (onProgress) onProgress(received);
            }));
        }
        // Lists directories and hidden entries too, so a leftover partial file or folder also
        // makes the comparisons fail.
        QStringList folder() const {
            return QDir(host.cacheDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        }
        FakeUpdateHost host;
        DownloadServer server;
        UpdateInstaller installer;
        UpdateInfo info;
        std::shared_ptr<DownloadCancelToken> token;
        QList<ProgressCall> progress;
        std::function<void(qint64)> onProgress;
    };

    // Runs a download that must fail and returns a copy of the exception, so the caller can check
    // its kind and detail.
    static UpdateException expectFailure(Rig& rig) {
        try {
            rig.download();
        } catch (const UpdateException& e) {
            return e;
        }
        // qFail only records the failure. The QFAIL macro normally returns without a value, which
        // a function with a result cannot do, so the throw below leaves instead.
        QTest::qFail("the download did not fail with an UpdateException", __FILE__, __LINE__);
        throw std::logic_error("unreachable");
    }

private slots:
    // Qt Test calls this once before the first test. The certificate is made on the spot, so the
    // process must be told to trust it before a client here can complete the TLS handshake.
    void initTestCase() {
        _tls = TlsIdentity::make(_tlsDir);
        if (!_tls) QSKIP("openssl is not available to make a test certificate");
        _tls->trustInThisProcess();
    }

    void withLengthProgressesInHalfPercentSteps() {
        Rig rig(*_tls);
        rig.server.script.body = setupBody(3 * MiB);
        const QString file = rig.download();

        QCOMPARE(file, QDir(rig.host.cacheDir).filePath("update-20.exe"));
        QCOMPARE(rig.folder(), QStringList{"update-20.exe"});
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), rig.server.script.body);

        const qint64 total = 3 * MiB;
        // More than a start and an end report is needed, or the step check below would have
        // nothing in between to look at.
        QVERIFY(rig.progress.size() >= 3);
        QCOMPARE(rig.progress.first().received, 0);
        QCOMPARE(rig.progress.last().received, total);
        // Starting at -1 lets the opening report, which is in step 0, count as an advance.
        qint64 previousStep = -1;
        for (const ProgressCall& call : rig.progress) {
            QCOMPARE(call.total, std::optional<qint64>(total));
            // Numbers the half percents from 0 to 200, rounding down: 1 MiB of 3 MiB gives 66. Two
            // reports inside one step would give the same number and fail, except at the full
            // size, where the closing report may repeat step 200.
            const qint64 step = call.received * 200 / total;
            QVERIFY2(step > previousStep || call.received == total, "one call per half-percent step");
            previousStep = step;
        }
    }

    void withoutLengthProgressesEvery256KiB() {
        Rig rig(*_tls);
        rig.server.script.body = setupBody(MiB + 300 * KiB);
        rig.server.script.announceLength = false;
        // Small pieces, eight to each 256 KiB boundary, give the installer many chances to report
        // too often.
        rig.server.script.piece = 32 * KiB;
        rig.download();

        const qint64 size = MiB + 300 * KiB;
        QCOMPARE(rig.progress.first().received, 0);
        QVERIFY(!rig.progress.first().total);
        // One call each time a 256 KiB boundary was passed (several may pass in one
        // chunk), then the final one.
        qint64 previousStep = 0;
        // The first and last reports are left out because they follow other rules: the first is at
        // 0 bytes, and the last carries a total.
        for (qsizetype i = 1; i + 1 < rig.progress.size(); ++i) {
            // A chunk that takes the count from 200 KiB to 600 KiB passes two boundaries but gives
            // one report, in step 2. The step may therefore jump, but must never stay the same.
            const qint64 step = rig.progress[i].received / (256 * KiB);
            QVERIFY(step > previousStep);
            QVERIFY(!rig.progress[i].total);
            previousStep = step;
        }
        // The body is 1324 KiB, and its last boundary is 5 * 256 = 1280 KiB. A report from step 5
        // must come before the closing one, which adds at most the remaining 44 KiB.
        QCOMPARE(previousStep, 5);
        // The final call names what arrived as the total.
        QCOMPARE(rig.progress.last().received, size);
        QCOMPARE(rig.progress.last().total, std::optional<qint64>(size));
    }

    void rejectedBodiesLeaveNoFile_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("cutAfter");  // -1: whole body
        QTest::addColumn<QString>("detail");
        // The server announces 2097152 bytes and stops after 1048576, and both numbers must appear
        // in the detail. The int cast is needed because a value's type must match its column.
        QTest::newRow("cut short") << setupBody(2 * MiB) << int(MiB) << QString("got %1 of %2 bytes").arg(MiB).arg(2 * MiB);
        // The two whole bodies break one condition each: this one has the right mark but is below
        // the 1 MiB minimum, the next is large enough but starts with the wrong two bytes.
        QTest::newRow("900 KiB with MZ") << setupBody(900 * KiB) << -1 << QString("not a setup program");
        QTest::newRow("2 MiB without MZ") << setupBody(2 * MiB, "ZM") << -1 << QString("not a setup program");
    }

    void rejectedBodiesLeaveNoFile() {
        QFETCH(QByteArray, body);
        QFETCH(int, cutAfter);
        QFETCH(QString, detail);
        Rig rig(*_tls);
        rig.server.script.body = body;
        if (cutAfter >= 0) rig.server.script.cutAfter = cutAfter;
        const UpdateException e = expectFailure(rig);
        // A connection that ends early counts as an invalid file, not as a download failure, the
        // same as a body that arrives whole but is no setup.
        QCOMPARE(e.kind(), UpdateFailure::invalidFile);
        QCOMPARE(e.detail(), detail);
        QVERIFY(rig.folder().isEmpty());
    }

    void transferFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stallBeforeHeaders");
        QTest::addColumn<int>("stallAfter");  // -1: no stall
        QTest::addColumn<QString>("detail");  // "" to skip the comparison
        QTest::newRow("HTTP 404") << 404 << false << -1 << QString("HTTP 404");
        // 206 is a success status, but it stands for part of a resource, so it has to be refused
        // like an error.
        QTest::newRow("HTTP 206") << 206 << false << -1 << QString("HTTP 206");
        // This row runs into the header limit. The next one gets its headers and 300 KiB of body,
        // then runs into the limit for gaps between chunks, so the two limits are told apart by
        // their detail.
        QTest::newRow("no headers in time") << 200 << true << -1 << QString("no answer for too long");
        QTest::newRow("silence between chunks") << 200 << false << int(300 * KiB) << QString("no data for too long");
    }

    void transferFailures() {
        QFETCH(int, status);
        QFETCH(bool, stallBeforeHeaders);
        QFETCH(int, stallAfter);
        QFETCH(QString, detail);
        Rig rig(*_tls);
        rig.server.script.status = status;
        rig.server.script.body = setupBody(2 * MiB);
        rig.server.script.stallBeforeHeaders = stallBeforeHeaders;
        if (stallAfter >= 0) rig.server.script.stallAfter = stallAfter;
        // Besides hiding the log line, this requires it: Qt Test fails the test if an expected
        // message does not appear.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[Update\\] download failed: .*"));
        const UpdateException e = expectFailure(rig);
        QCOMPARE(e.kind(), UpdateFailure::download);
        QCOMPARE(e.detail(), detail);
        QVERIFY(rig.folder().isEmpty());
    }

    void cancelMidTransferIsNotAFailure() {
        Rig rig(*_tls);
        rig.server.script.body = setupBody(4 * MiB);
        // If cancelling had no effect, the silence after 2 MiB would reach the gap limit and end
        // in an UpdateException, which the second handler below reports as a failure.
        rig.server.script.stallAfter = 2 * MiB;  // never finishes on its own
        rig.onProgress = [&rig](qint64 received) {
            // The opening report at 0 bytes is passed over, so the cancel comes while body data is
            // arriving.
            if (received > 0) rig.token->cancel();
        };
        try {
            rig.download();
            QFAIL("the download finished");
        } catch (const UpdateCancelled&) {
        } catch (const UpdateException& e) {
            QFAIL(qPrintable("cancelling gave " + e.message()));
        }
        QVERIFY(rig.folder().isEmpty());
        // The token must let go of the transfer once it has ended, so a later cancel has nothing
        // stale to act on.
        QVERIFY(!rig.token->activeTransfer());
    }

    void aCancelledTokenDoesNotStart() {
        Rig rig(*_tls);
        rig.server.script.body = setupBody(2 * MiB);
        // The token is made by hand because the rig's download() would replace it with a fresh,
        // uncancelled one.
        auto token = std::make_shared<DownloadCancelToken>();
        token->cancel();
        QVERIFY_THROWS_EXCEPTION(UpdateCancelled, runTask(rig.installer.download(rig.info, token, {})));
        QCOMPARE(rig.server.requests, 0);
    }

    // A setup found in the folder, even one that looks right, is never started: every
    // download fetches the file again into a file of its own making.
    void everyDownloadIsFreshAndStartsAtOnce() {
        Rig rig(*_tls);
        rig.server.script.body = setupBody(2 * MiB);
        // Three kinds of leftovers are laid out: a directory, a setup of another build and a file
        // with the very name this download will use. All must be gone or replaced afterwards.
        QDir().mkpath(rig.host.cacheDir + "/old-folder");
        QFile stale(rig.host.cacheDir + "/update-3.exe");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QFile planted(rig.host.cacheDir + "/update-20.exe");
        QVERIFY(planted.open(QIODevice::WriteOnly));
        // The planted file has the mark and more than 1 MiB, so the setup check would accept it.
        // Only its different content shows whether it was reused.
        planted.write(QByteArray("MZ") + QByteArray(2 * MiB, 'p'));
        planted.close();

        const QString first = rig.download();
        QCOMPARE(rig.folder(), QStringList{"update-20.exe"});  // only one update is kept
        QCOMPARE(rig.server.requests, 1);
        QFile got(first);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), rig.server.script.body);
        // On Windows an open handle can keep a file from being replaced, and the next download
        // writes to the same path.
        got.close();
        const QString second = rig.download();
        QCOMPARE(second, first);
        QCOMPARE(rig.server.requests, 2);

        int quits = 0;
        rig.installer.setQuitAction([&quits] { ++quits; });
        runTask(rig.installer.install(second));
        QCOMPARE(rig.host.started, QStringList{second});
        // The quit is still waiting for its delay here. QTRY_COMPARE then runs the event loop
        // until it has happened.
        QCOMPARE(quits, 0);  // the call returns before the app quits
        QTRY_COMPARE(quits, 1);
    }

    void noHttpsAddress() {
        Rig rig(*_tls);
        rig.info.url.reset();
        const UpdateException e = expectFailure(rig);
        QCOMPARE(e.kind(), UpdateFailure::download);
        QCOMPARE(e.detail(), QString("no https url"));
        // The address is checked before the host is asked for a folder, so no channel call is
        // recorded.
        QVERIFY(rig.host.calls.isEmpty());
    }

    void downloadFolderFromTheHost_data() {
        QTest::addColumn<bool>("channel");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no channel") << false << "" << "" << "no channel";
        QTest::newRow("host error") << true << "NO_CACHE_DIR" << "" << "NO_CACHE_DIR";
        QTest::newRow("empty answer") << true << "" << "" << "no cache dir";
    }

    void downloadFolderFromTheHost() {
        QFETCH(bool, channel);
        QFETCH(QString, error);
        QFETCH(QString, folder);
        QFETCH(QString, detail);
        Rig rig(*_tls);
        // The local bool named channel does not hide the namespace: a name before :: is looked up
        // only among namespaces, types and templates.
        if (!channel) rig.host.registry.removeHandler(QString::fromLatin1(channel::update::kName));
        rig.host.cacheDirError = error;
        rig.host.cacheDir = folder;
        const UpdateException e = expectFailure(rig);
        QCOMPARE(e.kind(), UpdateFailure::unsupported);
        QCOMPARE(e.detail(), detail);
        // The folder is settled before the network is used, so a host that cannot name one costs
        // no request.
        QCOMPARE(rig.server.requests, 0);
    }

    void canInstallNeverFails_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("can");
        QTest::newRow("true") << QVariant(true) << "" << true;
        QTest::newRow("false") << QVariant(false) << "" << false;
        QTest::newRow("null") << QVariant() << "" << false;
        // The answer is true here, so only the channel error can turn the result into false.
        QTest::newRow("channel error") << QVariant(true) << "UNAVAILABLE" << false;
    }

    void canInstallNeverFails() {
        QFETCH(QVariant, answer);
        QFETCH(QString, error);
        QFETCH(bool, can);
        FakeUpdateHost host;
        host.canInstallAnswer = answer;
        host.canInstallError = error;
        UpdateInstaller installer(&host.registry);
        if (!error.isEmpty()) QTest::ignoreMessage(QtDebugMsg, "[Update] canInstallPackages failed: UNAVAILABLE");
        QCOMPARE(runTask(installer.canInstall()), can);
    }

    void hostRefusals_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("kind");
        QTest::newRow("invalid file") << "INVALID_SETUP" << int(UpdateFailure::invalidFile);
        // A refusal by the user at this stage is a launch failure with the host's code as its
        // detail, not an UpdateCancelled.
        QTest::newRow("user declined") << "CANCELLED" << int(UpdateFailure::launch);
        QTest::newRow("launch failed") << "LAUNCH_FAILED" << int(UpdateFailure::launch);
    }

    void hostRefusals() {
        QFETCH(QString, code);
        QFETCH(int, kind);
        FakeUpdateHost host;
        host.installError = code;
        UpdateInstaller installer(&host.registry, fastTimings());
        bool quit = false;
        installer.setQuitAction([&quit] { quit = true; });
        QTest::ignoreMessage(QtDebugMsg, qPrintable("[Update] the host did not start the setup: " + code));
        try {
            runTask(installer.install("/tmp/x.exe"));
            QFAIL("install succeeded");
        } catch (const UpdateException& e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.detail(), code);
        }
        // Waits twenty times the 1 ms quit delay with the event loop running, so a quit scheduled
        // despite the refusal would be seen.
        QTest::qWait(20);
        QVERIFY(!quit);
    }

    // On Linux the download is the answer's package, checked against its announced digest
    // and size, kept under a ".deb" name, and handed to the host's package installer with
    // the version its control data must hold. The setup's own address is never fetched.
    void packageDownloadIsCheckedAndHandedToThePackageInstaller() {
        Rig rig(*_tls, UpdateFormat::debianPackage);
        // These eight bytes open every ar archive, the container of a .deb. The body is 716808
        // bytes, below the 1 MiB minimum for a Windows setup, so it passes only if that check is
        // not applied to packages.
        rig.server.script.body = QByteArray("!<arch>\n") + QByteArray(700 * KiB, 'd');
        // Nothing is expected to listen on this port, so fetching the setup's address instead of
        // the package's would fail the download.
        rig.info.url = QUrl("https://127.0.0.1:1/setup.exe");
        rig.info.linuxPackage = LinuxPackage{QUrl(rig.server.url()), "1.5.0-1",
                                             QCryptographicHash::hash(rig.server.script.body, QCryptographicHash::Sha256),
                                             rig.server.script.body.size()};
        QVERIFY(rig.installer.installableHere(rig.info));
        const QString file = rig.download();
        QCOMPARE(file, QDir(rig.host.cacheDir).filePath("update-20.deb"));
        QCOMPARE(rig.folder(), QStringList{"update-20.deb"});
        QCOMPARE(rig.progress.last().received, rig.server.script.body.size());
        QFile got(file);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), rig.server.script.body);

        int quits = 0;
        rig.installer.setQuitAction([&quits] { ++quits; });
        // The package route needs the answer as well as the file, since the version passed to the
        // host comes from it.
        runTask(rig.installer.install(file, rig.info));
        QCOMPARE(rig.host.packages, QStringList{file + " 1.5.0-1"});
        QVERIFY(rig.host.started.isEmpty());
        QTRY_COMPARE(quits, 1);
    }

    void packageThatDiffersFromTheAnswerLeavesNoFile_data() {
        QTest::addColumn<QByteArray>("digestOf");  // what the announced digest is taken of
        QTest::addColumn<qint64>("size");           // announced; 0 for none
        const QByteArray body = QByteArray("!<arch>\n") + QByteArray(300 * KiB, 'd');
        // The header holds no 'd', so the replacement changes only the filler: the size stays
        // 307208 and only the digest differs.
        QTest::newRow("other digest") << QByteArray(body).replace('d', 'e') << qint64(body.size());
        QTest::newRow("other digest, no size") << QByteArray(body).replace('d', 'e') << qint64(0);
        // The digest is right and the announced size is one too large, 307209, so the size must be
        // enough to reject the package by itself.
        QTest::newRow("other size") << body << qint64(body.size() + 1);
    }

    void packageThatDiffersFromTheAnswerLeavesNoFile() {
        QFETCH(QByteArray, digestOf);
        QFETCH(qint64, size);
        Rig rig(*_tls, UpdateFormat::debianPackage);
        rig.server.script.body = QByteArray("!<arch>\n") + QByteArray(300 * KiB, 'd');
        // Zero becomes an empty optional, meaning no size was announced. The digest alone then has
        // to reject the body.
        rig.info.linuxPackage = LinuxPackage{QUrl(rig.server.url()), "1.5.0",
                                             QCryptographicHash::hash(digestOf, QCryptographicHash::Sha256),
                                             size ? std::optional<qint64>(size) : std::nullopt};
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[Update\\] download failed: .*"));
        const UpdateException e = expectFailure(rig);
        QCOMPARE(e.kind(), UpdateFailure::invalidFile);
        QCOMPARE(e.detail(), QString("not the announced package"));
        QVERIFY(rig.folder().isEmpty());
    }

    // Without a Linux package there is nothing to download here: no request is made.
    void noPackageInTheAnswerIsNotInstallableHere() {
        Rig rig(*_tls, UpdateFormat::debianPackage);
        QVERIFY(!rig.installer.installableHere(rig.info));
        const UpdateException e = expectFailure(rig);
        QCOMPARE(e.kind(), UpdateFailure::unsupported);
        QCOMPARE(rig.server.requests, 0);
        QVERIFY(rig.host.calls.isEmpty());
        // The same answer, with a setup address and no package, is installable for the Windows
        // format, so the result depends on the installer's format.
        Rig windows(*_tls);
        QVERIFY(windows.installer.installableHere(windows.info));
    }

    void packageInstallerRefusals_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("kind");
        QTest::newRow("not that package") << "INVALID_PACKAGE" << int(UpdateFailure::invalidFile);
        QTest::newRow("installer did not start") << "LAUNCH_FAILED" << int(UpdateFailure::launch);
        // An empty code means the channel handler is removed, so the host gives no answer at all.
        // That counts as unsupported rather than as a failed launch, and no log line is expected
        // for it.
        QTest::newRow("host without packages") << "" << int(UpdateFailure::unsupported);
    }

    void packageInstallerRefusals() {
        QFETCH(QString, code);
        QFETCH(int, kind);
        FakeUpdateHost host;
        host.installError = code;
        if (code.isEmpty()) host.registry.removeHandler(QString::fromLatin1(channel::update::kName));
        UpdateInstaller installer(&host.registry, fastTimings(), UpdateFormat::debianPackage);
        bool quit = false;
        installer.setQuitAction([&quit] { quit = true; });
        UpdateInfo info;
        info.linuxPackage = LinuxPackage{QUrl("https://dl.example.com/h.deb"), "1.5.0", QByteArray(32, 'x'), {}};
        if (!code.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable("[Update] the host did not start the package installer: " + code));
        try {
            runTask(installer.install("/tmp/update-20.deb", info));
            QFAIL("install succeeded");
        } catch (const UpdateException& e) {
            QCOMPARE(int(e.kind()), kind);
        }
        QTest::qWait(20);
        QVERIFY(!quit);
    }

    void windowsSetupCheck_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        // The minimum is inclusive: 1048576 bytes pass, and 1048575 in the next row do not. The
        // mark is compared with case.
        QTest::newRow("1 MiB with MZ") << setupBody(MiB) << true;
        QTest::newRow("one byte short") << setupBody(MiB - 1) << false;
        QTest::newRow("wrong mark") << setupBody(MiB, "PK") << false;
        QTest::newRow("lower-case mark") << setupBody(MiB, "mz") << false;
    }

    void windowsSetupCheck() {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        const QString path = dir.filePath("s.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // QFile buffers writes, so the file is closed before the check opens it by path; otherwise
        // it could look shorter than its content.
        f.close();
        QCOMPARE(UpdateInstaller::isValidWindowsSetup(path), valid);
        // A file that cannot be found gives false, not an exception.
        QVERIFY(!UpdateInstaller::isValidWindowsSetup(dir.filePath("missing.exe")));
    }
};

// Creates a QCoreApplication, which supplies the event loop that sockets and timers need, without
// requiring a display.
QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "update_download_test.moc"
