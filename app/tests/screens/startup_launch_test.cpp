// Launch on startup on Linux: an XDG autostart entry that starts this program, written
// and removed in the user's configuration folder.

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
        QVERIFY(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + "\"\n"));
        file.close();

        test::runTask(launch->setEnabled(true));  // again: still one entry
        test::runTask(launch->setEnabled(false));
        QVERIFY(!QFile::exists(entry));
        test::runTask(launch->setEnabled(false));  // nothing to remove: no failure
    }

    void commandQuotesThePath() {
        QCOMPARE(StartupLaunch::commandFor(QStringLiteral("C:\\Program Files\\Halvex\\halvex.exe")),
                 QStringLiteral("\"C:\\Program Files\\Halvex\\halvex.exe\""));
    }
};

QTEST_MAIN(StartupLaunchTest)
#include "startup_launch_test.moc"
