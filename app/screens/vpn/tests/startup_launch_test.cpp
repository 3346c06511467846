// Launch on startup on Linux: an XDG autostart entry that starts this program, written
// and removed in the user's configuration folder.

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "screens/vpn/startup_launch.h"
#include "task_runner.h"

using namespace halvex;

class StartupLaunchTest : public QObject {
    Q_OBJECT
private slots:
    void autostartEntryComesAndGoes() {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString entry = config.path() + QStringLiteral("/autostart/halvex.desktop");
        auto launch = StartupLaunch::forThisSystem();

        test::runTask(launch->setEnabled(true));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // The app it starts at sign-in starts in the tray.
        QVERIFY(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + "\" --minimised\n"));
        file.close();

        test::runTask(launch->setEnabled(true));  // again: still one entry
        test::runTask(launch->setEnabled(false));
        QVERIFY(!QFile::exists(entry));
        test::runTask(launch->setEnabled(false));  // nothing to remove: no failure
    }

    // A packaged program runs from lib/halvex/ with a link in bin/: the entry names the link.
    // A program without that link, or a link that leads elsewhere, is named as it is.
    void launcherIsTheLinkOnPathWhenItLeadsHere() {
        QTemporaryDir root;
        const QString prefix = root.path() + QStringLiteral("/usr");
        const QString program = prefix + QStringLiteral("/lib/halvex/halvex");
        const QString link = prefix + QStringLiteral("/bin/halvex");
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/lib/halvex")) && QDir().mkpath(prefix + QStringLiteral("/bin")));
        QFile exe(program);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();

        QCOMPARE(StartupLaunch::launcherFor(program), program);  // no link yet
        QVERIFY(QFile::link(QStringLiteral("../lib/halvex/halvex"), link));
        QCOMPARE(StartupLaunch::launcherFor(program), link);

        QVERIFY(QFile::remove(link));
        QFile other(link);  // a different program of that name
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QCOMPARE(StartupLaunch::launcherFor(program), program);
        // A build tree's program (bin/halvex, nothing in ../../bin) is named as it is.
        QCOMPARE(StartupLaunch::launcherFor(link), link);
    }

    void commandQuotesThePathAndStartsMinimised() {
        QCOMPARE(StartupLaunch::commandFor(QStringLiteral("C:\\Program Files\\Halvex\\halvex.exe")),
                 QStringLiteral("\"C:\\Program Files\\Halvex\\halvex.exe\" --minimised"));
    }
};

QTEST_MAIN(StartupLaunchTest)
#include "startup_launch_test.moc"
