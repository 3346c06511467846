// Two real halvex processes: the second start exits at once with status 0 and the
// first is asked to bring its window to the front.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class InstanceTest : public QObject {
    Q_OBJECT

    QString program() const { return qEnvironmentVariable("HALVEX_BIN_DIR") + QStringLiteral("/halvex"); }

    void prepare(QProcess& p, const QTemporaryDir& runtime) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // No real service is involved: point the service link at nothing.
        env.insert(QStringLiteral("HALVEX_PIPE"), runtime.filePath(QStringLiteral("no-service.sock")));
        p.setProcessEnvironment(env);
        p.setProgram(program());
    }

private slots:
    void secondStartShowsTheFirstWindowAndExits() {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());

        QProcess first;
        prepare(first, runtime);
        first.start();
        QVERIFY(first.waitForStarted());
        QString firstErr;
        QTRY_VERIFY_WITH_TIMEOUT((firstErr += first.readAllStandardError()).contains("[Host] window shown"),
                                 20000);

        QProcess second;
        prepare(second, runtime);
        second.setArguments({QStringLiteral("--some-argument")});
        second.start();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAllStandardError().contains("window shown"));

        QTRY_VERIFY_WITH_TIMEOUT(
            (firstErr += first.readAllStandardError()).contains("asked to show the window"), 10000);
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        first.waitForFinished();

        // With the first gone, the next start runs normally.
        QProcess third;
        prepare(third, runtime);
        third.start();
        QString thirdErr;
        QTRY_VERIFY_WITH_TIMEOUT((thirdErr += third.readAllStandardError()).contains("[Host] window shown"),
                                 20000);
        third.kill();
        third.waitForFinished();
    }

    void withoutTheAppModuleTheProgramFails() {
        // A copy of the program away from the build's qml/ folder cannot create the app.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QString copy = runtime.filePath(QStringLiteral("halvex"));
        QVERIFY(QFile::copy(program(), copy));
        QProcess p;
        prepare(p, runtime);
        p.setProgram(copy);
        p.start();
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(!p.readAllStandardError().contains("window shown"));
    }
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "instance_test.moc"
