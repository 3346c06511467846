/*
 * Works out what a startup entry runs: /usr/lib/halvex/halvex becomes /usr/bin/halvex if both
 * resolve to the same file.
 */
#include "screens/vpn/startup_launch.h"

#include <QDir>
#include <QFileInfo>

namespace halvex {

QString StartupLaunch::launcherFor(const QString& program) {
    const QFileInfo info(program);
    const QString link = QDir::cleanPath(info.absolutePath() + QStringLiteral("/../../bin/") + info.fileName());
    const QString target = info.canonicalFilePath();
    // A missing program has an empty canonical path, which would equal that of a missing link.
    if (!target.isEmpty() && link != QDir::cleanPath(program) && QFileInfo(link).canonicalFilePath() == target)
        return link;
    return program;
}

QString StartupLaunch::commandFor(const QString& program) {
    return QLatin1Char('"') + program + QStringLiteral("\" ") + kMinimisedArgument;
}

}  // namespace halvex
