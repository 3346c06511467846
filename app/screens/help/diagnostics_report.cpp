/*
 * Turns the collected facts into one text of limited size with known secrets replaced. Each part
 * is cleaned first and cut to length afterwards, so the sizes compared are those of the text that
 * is really sent. The head with the settings comes first, and the service report and the app log
 * share the room it leaves.
 */
#include "screens/help/diagnostics_report.h"

#include <QDir>

#include <algorithm>
#include <string>

#include "sys/redaction.h"

namespace halvex {
namespace {

redact::Redactor redactorFor(const RunSecrets& secrets) {
    using Where = redact::KnownSecret::Where;
    std::vector<redact::KnownSecret> known;
    for (const QString& token : secrets.tokens) known.push_back({token.toStdString(), redact::kToken});
    // Matched as a whole word, so that a short account name is not replaced inside longer words.
    known.push_back({secrets.accountName.trimmed().toStdString(), redact::kAccount, Where::wholeWord});
    // The home folder in both spellings a log may use.
    const QString home = QDir::cleanPath(secrets.homePath);
    // An empty path or a bare "/" is skipped; taking "/" for the home folder would hit every path
    // in the logs.
    if (home.size() > 1) {
        known.push_back({home.toStdString(), redact::kHome});
        known.push_back({QDir::toNativeSeparators(home).toStdString(), redact::kHome});
    }
    known.push_back({secrets.systemUser.toStdString(), redact::kUser, Where::pathComponent});
    return redact::Redactor(std::move(known));
}

QString settingsText(const QMap<QString, QVariant>& settings) {
    if (settings.isEmpty()) return QStringLiteral("(none stored)\n");
    QString text;
    // QMap iterates in key order, so the settings come out sorted by name.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        text += it.key() + QStringLiteral(" = ") + it.value().toString() + QLatin1Char('\n');
    return text;
}

std::string section(const char* title, std::string body) {
    // Ends the body with a line break so the next title starts on its own line. An empty body
    // stays empty and leaves just the title.
    if (!body.empty() && body.back() != '\n') body += '\n';
    return std::string("--- ") + title + "\n" + body;
}

}  // namespace

QString buildDiagnosticsReport(const DiagnosticsFacts& facts, const RunSecrets& secrets, qsizetype maxBytes) {
    // The one place this side removes secrets: every part passes through it.
    const redact::Redactor redactor = redactorFor(secrets);
    auto clean = [&](const QString& text) { return redactor.apply(text.toStdString()); };

    // This form of arg() fills all places in one pass, so a "%2" inside the version text is left
    // as it is.
    std::string head = clean(QStringLiteral("Problem report\nApp: version %1 (build %2)\nOS: %3\n")
                                 .arg(facts.appVersion, facts.appBuild, facts.os));
    head += section("Settings", clean(settingsText(facts.settings)));
    const std::string service =
        facts.serviceReport ? clean(*facts.serviceReport)
                            : clean(QStringLiteral("The VPN service gave no report: %1\n").arg(facts.serviceProblem));
    const std::string appLog = clean(facts.appLog.isEmpty() ? QStringLiteral("(empty)\n") : facts.appLog);

    // The service keeps its own answer within its limit; the app log gets what is left and
    // loses its oldest lines. A service answer that is too long anyway loses its oldest.
    const std::size_t limit = static_cast<std::size_t>(maxBytes);
    // Room for the two section titles and the line breaks section() may add, about 30 bytes in
    // all.
    constexpr std::size_t kTitles = 64;
    const std::size_t afterHead = limit > head.size() + kTitles ? limit - head.size() - kTitles : 0;
    // The log can claim at most half. With 9000 bytes left, a 2000-byte log leaves the service
    // 7000, and a 6000-byte log leaves it 4500.
    const std::size_t serviceRoom = afterHead - std::min(appLog.size(), afterHead / 2);
    const std::string serviceKept = redact::keepNewestLines(service, serviceRoom);
    // Counts what the service really used: a 1000-byte answer out of 9000 gives the log 8000, not
    // just its half.
    const std::size_t logRoom = afterHead > serviceKept.size() ? afterHead - serviceKept.size() : 0;

    std::string report = head;
    report += section("VPN service", serviceKept);
    report += section("App log", redact::keepNewestLines(appLog, logRoom));
    // Needed when the head nearly fills the limit by itself: both rooms are then 0, but head and
    // titles can still exceed it.
    if (report.size() > limit) report = redact::keepNewestLines(report, limit);
    return QString::fromStdString(report);
}

}  // namespace halvex
