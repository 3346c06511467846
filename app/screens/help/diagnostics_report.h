#pragma once
// The problem report of the Help screen: what the app knows about itself (version and
// build, the system, the stored settings, its log) joined with the service's answer, with
// every secret removed in one place (buildDiagnosticsReport) by the rules the service
// uses too, plus the secrets only this run knows: the sign-in tokens, the signed-in
// account's name, the user's home folder and system account name.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace halvex {

// The whole report never grows past this; the logs lose their oldest lines first.
inline constexpr qsizetype kDiagnosticsReportBytes = 512 * 1024;

struct DiagnosticsFacts {
    QString appVersion;
    QString appBuild;
    QString os;
    QMap<QString, QVariant> settings;
    QString appLog;
    std::optional<QString> serviceReport;  // the service's answer, when it gave one
    QString serviceProblem;                // why there is none
};

struct RunSecrets {
    QStringList tokens;   // access and refresh token
    QString accountName;  // the signed-in account
    QString homePath;     // the user's home folder
    QString systemUser;   // the user's name on this computer
};

QString buildDiagnosticsReport(const DiagnosticsFacts& facts, const RunSecrets& secrets,
                               qsizetype maxBytes = kDiagnosticsReportBytes);

}  // namespace halvex
