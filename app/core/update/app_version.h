#pragma once
// The running app's version as its package reports it.

#include <QString>

namespace halvex {

class PackageInfo;

struct AppVersion {
    QString version;  // the version name, e.g. "1.4.0"
    int build = 0;    // the build number; 0 when the package's text is not a number

    static AppVersion fromPlatform(const PackageInfo& package);
    // The build number from the package's text: trimmed and read as an integer, else 0.
    static int parseBuild(const QString& text);

    // "1.4.0 (build 12)", or the version name alone when the build is unknown.
    QString label() const;
    QString toString() const { return QStringLiteral("AppVersion(") + label() + QLatin1Char(')'); }

    friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

}  // namespace halvex
