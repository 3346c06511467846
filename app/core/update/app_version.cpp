/*
 * Reads the running app's version name and build text from its package and turns them into a label
 * for display.
 */
#include "core/update/app_version.h"

#include "core/platform/package_info.h"

namespace halvex {

AppVersion AppVersion::fromPlatform(const PackageInfo& package) {
    return AppVersion{package.version(), parseBuild(package.buildNumber())};
}

int AppVersion::parseBuild(const QString& text) {
    bool ok = false;
    // Text beyond the int range, such as 3000000000, also clears ok and gives 0.
    const int build = text.trimmed().toInt(&ok, 10);
    return ok ? build : 0;
}

QString AppVersion::label() const {
    // A negative build is left out as well.
    if (build < 1) return version;
    return QStringLiteral("%1 (build %2)").arg(version).arg(build);
}

}  // namespace halvex
