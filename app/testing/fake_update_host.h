#pragma once
// The host's side of the update channel, in memory: a download folder the test owns and
// a record of the setup programs it was asked to start and the packages it was asked to
// install.

#include "channel/channel_contract.h"
#include "core/platform/method_channel.h"
#include "core/update/update_installer.h"

#include <QStringList>
#include <QTemporaryDir>

namespace halvex::test {

struct FakeUpdateHost {
    FakeUpdateHost() { install(); }

    void install() {
        registry.setHandler(QString::fromLatin1(channel::update::kName), [this](const MethodCall& call, MethodResult result) {
            calls.append(call.method);
            if (call.method == QLatin1String("cacheDir")) {
                if (!cacheDirError.isEmpty()) return result.error(cacheDirError, QStringLiteral("no temp folder"));
                return result.success(cacheDir);
            }
            if (call.method == QLatin1String("canInstallPackages")) {
                if (!canInstallError.isEmpty()) return result.error(canInstallError);
                return result.success(canInstallAnswer);
            }
            if (call.method == QLatin1String("installSetup")) {
                started.append(call.arguments.toMap().value(QStringLiteral("path")).toString());
                if (!installError.isEmpty()) return result.error(installError, QStringLiteral("the setup did not start"));
                return result.success(true);
            }
            if (call.method == QLatin1String("installPackage")) {
                const QVariantMap args = call.arguments.toMap();
                packages.append(args.value(QStringLiteral("path")).toString() + QLatin1Char(' ') +
                                args.value(QStringLiteral("version")).toString());
                if (!installError.isEmpty())
                    return result.error(installError, QStringLiteral("the package installer did not start"));
                return result.success(true);
            }
            result.notImplemented();
        });
    }

    QTemporaryDir temp;
    QString cacheDir = temp.filePath(QStringLiteral("HalvexUpdate"));
    QString cacheDirError;       // a code to answer "cacheDir" with
    QVariant canInstallAnswer = true;
    QString canInstallError;
    QString installError;        // a code to answer "installSetup" and "installPackage" with
    QStringList calls;
    QStringList started;         // paths given to "installSetup"
    QStringList packages;        // "path version" given to "installPackage"
    ChannelRegistry registry;
};

}  // namespace halvex::test
