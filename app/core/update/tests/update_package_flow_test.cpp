// The Linux update from end to end, in one process and without installing anything: the
// real demo provider (HTTPS on loopback) offers a Debian package, the app's update check
// and download fetch it into the user's private update folder, and the host's real update
// channel checks it with dpkg-deb and hands it over — the hand-over itself is recorded
// instead of starting pkexec. The package is $HALVEX_UPDATE_PACKAGE (the built product,
// from the Debian package test) or, without it, a small package made here.

#include "core/platform/testing/fakes.h"
#include "core/update/update_installer.h"
#include "core/update/update_service.h"
#include "demo_provider_process.h"
#include "host/shell/channels.h"
#include "host/bridge/package_installer_linux.h"
#include "task_runner.h"
#include "tls_identity.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace halvex;
using namespace halvex::test;

class UpdatePackageFlowTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // The package to offer and its version.
    std::optional<std::pair<QString, QString>> package() {
        const QString given = qEnvironmentVariable("HALVEX_UPDATE_PACKAGE");
        const QString file = given.isEmpty() ? _dir.filePath("halvex_1.0.0_all.deb") : given;
        if (given.isEmpty()) {
            QDir().mkpath(_dir.filePath("root/DEBIAN"));
            QFile control(_dir.filePath("root/DEBIAN/control"));
            if (!control.open(QIODevice::WriteOnly)) return std::nullopt;
            control.write("Package: halvex\nVersion: 1.0.0\nArchitecture: all\n"
                          "Maintainer: Test <test@example.invalid>\nDescription: a test package\n");
            control.close();
            if (QProcess::execute("dpkg-deb", {"--root-owner-group", "--build", _dir.filePath("root"), file}) != 0)
                return std::nullopt;
        }
        QProcess version;
        version.start("dpkg-deb", {"--field", file, "Version"});
        if (!version.waitForFinished(30000) || version.exitCode() != 0) return std::nullopt;
        return std::pair{file, QString::fromUtf8(version.readAllStandardOutput()).trimmed()};
    }

private slots:
    void theOfferedPackageIsDownloadedCheckedAndHandedToApt() {
        if (QProcess::execute("dpkg-deb", {"--version"}) != 0) QSKIP("dpkg-deb is not installed");
        const auto tls = TlsIdentity::make(_dir);
        if (!tls) QSKIP("openssl is not available to make a test certificate");
        tls->trustInThisProcess();
        const auto offered = package();
        QVERIFY2(offered, "no package to offer");

        // The user's run-time folder, where the host keeps the private update folder.
        const QString runtime = _dir.filePath("run-user");
        QVERIFY(QDir().mkdir(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        DemoProvider provider(R"({"versions": {"windows": {"latest_build": 13, "latest_version": "1.0.0"}}})",
                              {"--cert", tls->certificateFile, "--key", tls->keyFile, "--linux-package", offered->first});
        QVERIFY2(provider.baseUrl().startsWith("https://127.0.0.1:"), qPrintable(provider.baseUrl()));

        std::vector<std::vector<std::string>> handedOver;
        host::DebianPackageOptions options;
        options.elevationProgram = "/usr/bin/pkexec";
        options.start = [&handedOver](const std::vector<std::string>& argv) -> Status {
            handedOver.push_back(argv);
            return std::nullopt;
        };
        ChannelRegistry registry;
        host::RegisterUpdateChannel(registry, host::MakeSetupLauncher(), [] { return nullptr; },
                                    host::MakeDebianPackageInstaller(options));

        testing::FakePreferenceStore preferences;
        testing::FakePackageInfo running;  // build 12
        testing::FakeClock clock;
        UpdateService service(provider.baseUrl(), &preferences, running, clock);
        const UpdateCheckResult checked = runTask(service.check(true));
        QCOMPARE(checked.status, UpdateCheckStatus::available);
        const UpdateInfo info = *checked.info;
        QVERIFY2(info.linuxPackage, qPrintable(info.toString()));
        QCOMPARE(info.linuxPackage->version, offered->second);

        UpdateInstaller installer(&registry, {}, UpdateFormat::debianPackage);
        int quits = 0;
        installer.setQuitAction([&quits] { ++quits; });
        auto token = std::make_shared<DownloadCancelToken>();
        const QString file = runTask(installer.download(info, token, [](qint64, std::optional<qint64>) {}), 60000);
        QCOMPARE(file, runtime + "/HalvexUpdate/update-13.deb");
        runTask(installer.install(file, info), 60000);

        QCOMPARE(handedOver.size(), size_t(1));
        QCOMPARE(handedOver[0], (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes",
                                                          "--no-remove", file.toStdString()}));
        QTRY_COMPARE(quits, 1);
    }
};

QTEST_GUILESS_MAIN(UpdatePackageFlowTest)
#include "update_package_flow_test.moc"
