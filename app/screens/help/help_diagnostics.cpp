/*
 * Builds the problem report in a coroutine: local facts and this run's secrets are collected
 * first, then the service is asked over its channel, and both sets go to buildDiagnosticsReport,
 * which alone turns them into text. A service that fails or stays silent only changes one section
 * of the report. Copying and saving take the finished text back from the caller, since no report
 * is kept here.
 */
#include "screens/help/help_diagnostics.h"

#include <QClipboard>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QSysInfo>

#include "channel/channel_contract.h"
#include "core/account/user_profile_state.h"
#include "core/platform/app_log.h"
#include "core/platform/async.h"
#include "core/platform/method_channel.h"
#include "core/platform/package_info.h"
#include "core/platform/preference_store.h"
#include "screens/screen_context.h"
#include "services/api_service.h"

namespace halvex {

namespace {

QString systemText() {
    return QStringLiteral("%1 (%2 %3, %4)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture());
}

// The first variable that is set and not empty wins; without one, the last part of the home path
// serves, so "/home/ann" gives "ann".
QString systemUserName() {
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return QDir(QDir::homePath()).dirName();
}

}  // namespace

QCoro::Task<QString> HelpDiagnostics::report() {
    const std::optional<ScreenContext> app = screenContext();
    if (!app) co_return QString();
    DiagnosticsFacts facts;
    facts.appVersion = app->packageInfo->version();
    facts.appBuild = app->packageInfo->buildNumber();
    facts.os = systemText();
    for (const QString& key : app->preferences->keys()) facts.settings.insert(key, app->preferences->value(key));
    if (auto log = installedAppLog()) facts.appLog = log->readAll();

    RunSecrets secrets;
    // Only holders that exist: reading one would start it (a sign-in check, a profile load).
    if (const ApiService* api = app->apiServiceIfMade())
        for (const auto& token : {api->accessToken(), api->refreshToken()})
            if (token && !token->isEmpty()) secrets.tokens << *token;
    if (const UserProfileState* profile = app->userProfileIfMade()) secrets.accountName = profile->username();
    secrets.homePath = QDir::homePath();
    secrets.systemUser = systemUserName();

    // The object can be destroyed while the coroutine waits for the service. The facts and secrets
    // live in the coroutine's own frame, but `this` must be checked again after the wait.
    QPointer<HelpDiagnostics> self(this);
    try {
        MethodChannel wireguard(QString::fromLatin1(channel::wireguard::kName), app->channels);
        // Named values: GCC 12 destroys temporaries made inside a co_await twice.
        QCoro::Task<QVariant> ask = wireguard.invokeMethod(QString::fromLatin1(channel::wireguard::method::kDiagnostics));
        const QString late = QStringLiteral("it did not answer in time");
        const QVariant answer = co_await withTimeout(std::move(ask), kServiceWait, late);
        facts.serviceReport = answer.toString();
    } catch (const PlatformException& e) {
        // An error without a message still leaves its code as the reason, so the report can say
        // why the service's part is absent.
        facts.serviceProblem = e.message().isEmpty() ? e.code() : e.message();
    } catch (...) {
        facts.serviceProblem = describeCurrentException();
    }
    if (!self) co_return QString();
    co_return buildDiagnosticsReport(facts, secrets);
}

QCoro::QmlTask HelpDiagnostics::gather() { return report(); }

void HelpDiagnostics::copy(const QString& report) const {
    QGuiApplication::clipboard()->setText(report);
    qInfo().noquote() << "[Help] the problem report was copied to the clipboard";
}

QString HelpDiagnostics::save(const QString& report) const {
    const std::optional<ScreenContext> app = screenContext();
    if (!app) return QStringLiteral("failed");
    const QString name = QStringLiteral("halvex-diagnostics-%1.txt").arg(QDate::currentDate().toString(Qt::ISODate));
    const QString path = app->diagnosticsSaveLocation()(name);
    if (path.isEmpty()) return QStringLiteral("cancelled");
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. QSaveFile writes to a temporary file
    // and replaces the target only on commit, so a failed save leaves an earlier file at that path
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(report.toUtf8()) < 0 || !file.commit()) {
        qInfo().noquote() << "[Help] the problem report could not be saved:" << file.errorString();
        return QStringLiteral("failed");
    }
    qInfo().noquote() << "[Help] the problem report was saved";
    return QStringLiteral("saved");
}

}  // namespace halvex
