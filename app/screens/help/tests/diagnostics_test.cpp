// The problem report of the Help screen: a secret of every kind planted in the app log, in
// a setting, in the service's answer (its logs and the tunnel's configuration, as if the
// service had forgotten to redact) and in this run's own secrets never reaches the
// report, and the text around it stays readable; the report keeps within 512 KiB with the
// newest lines; the app log file rotates and never holds a secret; and on screen the
// report is shown read-only before it is copied or saved.

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "core/platform/app_log.h"
#include "providers/api_providers.h"
#include "providers/screen_context_source.h"
#include "qml_harness.h"
#include "screens/help/diagnostics_report.h"
#include "screens/help/help_diagnostics.h"
#include "services/api_service.h"
#include "sys/testing/planted_secrets.h"
#include "task_runner.h"
#include "widgets/motion.h"

using namespace halvex;
using planted::kPlantedSecrets;

namespace {

// A string_view need not end in a null character, so its size is passed along.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Every planted line, one per line, with a prefix.
QString plantedLines(const QString& prefix) {
    // The prefix puts text in front of each secret, as a log stamp or a comment sign would, so
    // removal is tried in the middle of a line too.
    QString text;
    for (const auto& p : kPlantedSecrets) text += prefix + q(p.line) + QLatin1Char('\n');
    return text;
}

// The secrets of this run (tokens, account, home, system user) and of every kind.
QStringList secretsOf(const RunSecrets& run) {
    QStringList all = run.tokens;
    // Only what this run knows: an empty name would be "found" in every text.
    if (!run.accountName.isEmpty()) all << run.accountName;
    // The closing slash makes this match the folder only as the start of a longer path.
    if (!run.homePath.isEmpty()) all << run.homePath + QStringLiteral("/");
    // The bare system name could also turn up inside an ordinary word, so it is looked for only as
    // a whole path component.
    if (!run.systemUser.isEmpty()) all << QStringLiteral("/") + run.systemUser + QStringLiteral("/");
    for (const auto& p : kPlantedSecrets) all << q(p.secret);
    return all;
}

}  // namespace

// Works upwards in layers: the builder on its own, the log file on its own, the gathering through
// HelpDiagnostics, and last the screen. The tests share one temporary folder but each writes to
// its own subfolder of it.
class DiagnosticsTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    RunSecrets runSecrets() const {
        RunSecrets run;
        run.tokens = {q(planted::kPlantedAccessToken), q(planted::kPlantedRefreshToken)};
        run.accountName = q(planted::kPlantedAccount);
        // The home folder ends in the system user's name, so the rule for the home path and the
        // rule for the name meet in the same text.
        run.homePath = QStringLiteral("/srv/homes/") + q(planted::kPlantedSystemUser);
        run.systemUser = q(planted::kPlantedSystemUser);
        return run;
    }

    // QVERIFY2 returns from this helper only: the first surviving secret marks the test as failed,
    // yet the calling test goes on with its next line.
    void expectClean(const QString& report, const QStringList& secrets) {
        for (const QString& secret : secrets)
            QVERIFY2(!report.contains(secret), qPrintable(secret + QStringLiteral(" survived in:\n") + report));
    }

private slots:
    void initTestCase() {
        Motion::instance().setReduced(true);
        QVERIFY(_dir.isValid());
    }
    // Runs after each test function, also after one that stopped early, so a log file installed by
    // one test does not take the messages of the next.
    void cleanup() { installAppLog(nullptr); }

    void builderRemovesEverySecret() {
        const RunSecrets run = runSecrets();
        DiagnosticsFacts facts;
        facts.appVersion = QStringLiteral("1.4.0");
        facts.appBuild = QStringLiteral("12");
        facts.os = QStringLiteral("Debian GNU/Linux 12 (linux 6.1.0, x86_64)");
        facts.settings.insert(QStringLiteral("settings_theme_mode"), QStringLiteral("dark"));
        facts.settings.insert(QStringLiteral("vpn_last_server"),
                              QStringLiteral(R"({"endpoint":"93.184.216.34:51820","name":"Frankfurt"})"));
        // The counter gives each planted line a key of its own; with a shared key the map would
        // keep only the last one.
        int n = 0;
        for (const auto& p : kPlantedSecrets) facts.settings.insert(QStringLiteral("planted_%1").arg(n++), q(p.line));
        // The last log line holds the account, both tokens and the home path together, so several
        // replacements have to work side by side in one line.
        facts.appLog = plantedLines(QStringLiteral("2024-01-02 12:30:45.123 [VPN] ")) +
                       QStringLiteral("[API] signed in as %1 with token %2 and %3, home %4/.config\n")
                           .arg(run.accountName, run.tokens[0], run.tokens[1], run.homePath);
        // The planted lines go in twice, as configuration comments and as stamped log lines,
        // because the service's answer carries both kinds of text. The caller path must shrink to
        // "[home]/bin/halvex".
        facts.serviceReport = QStringLiteral("Halvex service 1.0.0\nTunnel: running\n--- Tunnel configuration\n") +
                              plantedLines(QStringLiteral("# ")) + QStringLiteral("--- service.log\n") +
                              plantedLines(QStringLiteral("2024/01/02 12:30:45 ")) +
                              QStringLiteral("caller /srv/homes/%1/bin/halvex\n").arg(run.systemUser);

        const QString report = buildDiagnosticsReport(facts, run);
        expectClean(report, secretsOf(run));
        // Removal alone could be passed by an empty report, so these pieces prove that headings,
        // harmless settings, ports and stamps are still there around the placeholders.
        for (const char* readable :
             {"Problem report\n", "App: version 1.4.0 (build 12)\n", "OS: Debian GNU/Linux 12 (linux 6.1.0, x86_64)\n",
              "settings_theme_mode = dark\n", R"(vpn_last_server = {"endpoint":"[address]:51820","name":"Frankfurt"})",
              "--- VPN service\n", "Tunnel: running\n", "# PrivateKey = [key]\n", "--- App log\n",
              "[API] signed in as [account] with token [token] and [token], home [home]/.config",
              "caller [home]/bin/halvex", "2024-01-02 12:30:45.123 [VPN] Endpoint = [address]:51820"})
            QVERIFY2(report.contains(QString::fromUtf8(readable)), qPrintable(QString::fromUtf8(readable) + " missing in:\n" + report));

        // With no answer present the builder has to print the reason in its place.
        facts.serviceReport.reset();
        facts.serviceProblem = QStringLiteral("The VPN service on this computer could not be reached.");
        QVERIFY(buildDiagnosticsReport(facts, run)
                    .contains("The VPN service gave no report: The VPN service on this computer could not be reached."));
    }

    void builderKeepsTheNewestLinesWithinTheLimit() {
        DiagnosticsFacts facts;
        facts.appVersion = QStringLiteral("1.0.0");
        // The texts are sized to break the limit: the app lines come to 948,890 bytes (a
        // five-digit line is 32 bytes long) and the service lines to 368,890, against 524,288
        // allowed. The service text alone would fit, the app log alone would not.
        for (int i = 0; i < 30000; ++i) facts.appLog += QStringLiteral("[VPN] app line %1 of the run\n").arg(i);
        QString service = QStringLiteral("Tunnel: running\n");
        for (int i = 0; i < 20000; ++i) service += QStringLiteral("service line %1\n").arg(i);
        facts.serviceReport = service;

        const QString report = buildDiagnosticsReport(facts, {});
        // The limit counts bytes, so the UTF-8 form is measured and not the number of characters.
        QVERIFY(report.toUtf8().size() <= kDiagnosticsReportBytes);
        QVERIFY(report.startsWith("Problem report\nApp: version 1.0.0"));
        QVERIFY(report.contains("[VPN] app line 29999 of the run\n"));
        // The oldest line must be gone while the last of both logs is kept, which shows that lines
        // are dropped from the front.
        QVERIFY(!report.contains("[VPN] app line 0 of the run\n"));
        QVERIFY(report.contains("service line 19999\n"));
        QVERIFY(report.contains("older lines left out]"));
    }

    void appLogFileRotatesAndNeverHoldsASecret() {
        const QString path = _dir.filePath(QStringLiteral("rotating/halvex.log"));
        // The small limit of 4096 bytes lets twenty rounds of planted lines force a rotation,
        // which the ".1" file proves below.
        auto file = std::make_shared<AppLogFile>(path, 4096);
        installAppLog(file);
        for (int round = 0; round < 20; ++round)
            for (const auto& p : kPlantedSecrets) qInfo().noquote() << "[VPN] round" << round << q(p.line);
        qInfo().noquote() << "[VPN] the newest line";

        QVERIFY(QFile::exists(path));
        QVERIFY(QFile::exists(path + ".1"));
        QVERIFY(QFileInfo(path).size() <= 4096);
        QVERIFY(QFileInfo(path + ".1").size() <= 4096);
        const QString text = file->readAll();
        // On failure the kind of secret is printed, not the whole log.
        for (const auto& p : kPlantedSecrets) QVERIFY2(!text.contains(q(p.secret)), p.what.data());
        QVERIFY(text.endsWith("[VPN] the newest line\n"));
        // Round 19 is the last of rounds 0 to 19, so it must still be in the text. The line breaks
        // at both ends demand a whole line, with a stamp that the log adds itself, as the message
        // starts at "[VPN]".
        static const QRegularExpression stamped(QStringLiteral(
            R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[VPN\] round 19 PrivateKey = \[key\]\n)"));
        QVERIFY2(stamped.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(installedAppLog(), file);
    }

    // Help's whole path: the app's facts from the scope, its log file, the service's
    // answer over the channel, this run's tokens.
    void helpGathersWithoutSecrets() {
        test::QmlHarness qml;
        auto& scope = qml.scope;
        // The tokens must be stored before init() runs. Reading the provider here also makes the
        // service, and the report takes tokens only from a service that already exists.
        scope.secrets->values.insert(ApiService::kAccessTokenKey, q(planted::kPlantedAccessToken));
        scope.secrets->values.insert(ApiService::kRefreshTokenKey, q(planted::kPlantedRefreshToken));
        test::runTask(scope.scope->read(apiServiceProvider).init());
        int n = 0;
        for (const auto& p : kPlantedSecrets) scope.preferences->values.insert(QStringLiteral("planted_%1").arg(n++), q(p.line));
        auto file = std::make_shared<AppLogFile>(_dir.filePath(QStringLiteral("help/halvex.log")));
        installAppLog(file);
        // Written after the log file is installed, so the token takes the route through the log
        // into the report.
        qInfo().noquote() << "[API] refreshed" << q(planted::kPlantedRefreshToken);
        // Other methods are turned down, so the service section can be filled only if the report
        // asks for "diagnostics".
        scope.channels->setHandler(QStringLiteral("app.halvex.client/wireguard"), [](const MethodCall& call, MethodResult result) {
            if (call.method == QLatin1String("diagnostics"))
                result.success(QStringLiteral("Tunnel: running\n") + plantedLines(QStringLiteral("# ")));
            else
                result.notImplemented();
        });

        // The temporary HelpDiagnostics lives until the end of this whole statement, so it is
        // still there when the coroutine resumes after the service's answer.
        const QString report = test::runTask(HelpDiagnostics().report());
        // Only the tokens are set; secretsOf leaves out the empty account, home and system user.
        RunSecrets run;
        run.tokens = {q(planted::kPlantedAccessToken), q(planted::kPlantedRefreshToken)};
        expectClean(report, secretsOf(run));
        QVERIFY(report.contains("--- VPN service\nTunnel: running\n# PrivateKey = [key]\n"));
        QVERIFY(report.contains("[API] refreshed [token]"));
        QVERIFY(report.contains(QStringLiteral("App: version %1 (build %2)")
                                    .arg(scope.packageInfo->version(), scope.packageInfo->buildNumber())));
    }

    void helpShowsTheReportBeforeCopyingOrSaving() {
        test::QmlHarness qml;
        qml.scope.channels->setHandler(QStringLiteral("app.halvex.client/wireguard"),
                                       [](const MethodCall&, MethodResult result) {
                                           result.error(QStringLiteral("vpn_service"),
                                                        QStringLiteral("The VPN service on this computer could not be reached."));
                                       });
        const QString savedPath = _dir.filePath(QStringLiteral("saved/report.txt"));
        // QSaveFile does not create missing folders, so the target's folder has to exist first.
        QDir().mkpath(QFileInfo(savedPath).absolutePath());
        // Plays the part of the user's choice in the save dialog; an empty path would count as
        // cancelled.
        QString answer = savedPath;
        qml.scope.scope->put(diagnosticsSaveLocationProvider,
                             std::make_shared<DiagnosticsSaveLocation>([&answer](const QString&) { return answer; }));
        // A known text on the clipboard makes a copy that comes too early visible.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QVERIFY(qml.load("HelpScreen {}", QSize(800, 900)));

        qml.click(qml.find("help_copy_diagnostics"));
        QTRY_VERIFY(qml.find("diagnostics_text") && qml.find("diagnostics_text")->isVisible());
        QQuickItem* text = qml.find("diagnostics_text");
        QVERIFY(text->property("readOnly").toBool());
        QVERIFY(text->property("text").toString().contains("The VPN service gave no report"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));  // nothing leaves unread
        // Focus starts on the copy button, so Return alone copies the report.
        QCOMPARE(qml.focused()->objectName(), QStringLiteral("diagnostics_copy"));
        qml.press(Qt::Key_Return);
        QTRY_VERIFY(QGuiApplication::clipboard()->text().startsWith("Problem report\n"));

        // The copy closes the view, so saving starts again from the Help screen with its own
        // button.
        QTRY_VERIFY(!text->isVisible());
        qml.click(qml.find("help_save_diagnostics"));
        QTRY_VERIFY(qml.find("diagnostics_save") && qml.find("diagnostics_save")->isVisible());
        qml.click(qml.find("diagnostics_save"));
        // The file takes its final name only when the save is committed, so once it exists it
        // holds the complete report.
        QTRY_VERIFY(QFile::exists(savedPath));
        QFile saved(savedPath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("Problem report\n"));
    }
};

// The test class is declared in a .cpp file, so the .moc file included below has to bring in its
// meta-object code.
QTEST_MAIN(DiagnosticsTest)
#include "diagnostics_test.moc"
