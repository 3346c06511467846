#pragma once
// What the provider says about the current Windows build, and the Debian package of the
// same release when it offers one.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace halvex {

// The release as a Debian package, from the answer's optional "linux_package" object:
// {"url": https address, "version": the package's version, "sha256": 64 hex digits,
//  "size": bytes (optional)}. An entry that lacks any required field, or has one that does
// not fit, is no entry at all: a package is only installed when its digest is known.
struct LinuxPackage {
    QUrl url;
    QString version;       // the Version field its control data must hold, exactly
    QByteArray sha256;     // 32 bytes
    std::optional<qint64> size;

    static std::optional<LinuxPackage> fromJson(const QJsonValue& json);

    friend bool operator==(const LinuxPackage&, const LinuxPackage&) = default;
};

struct UpdateInfo {
    qint64 latestBuild = 0;
    QString latestVersion;
    std::optional<QUrl> url;  // only an https address with a host; anything else hides the update
    QString notes;
    bool required = false;
    std::optional<LinuxPackage> linuxPackage;

    // Never fails: a field that does not fit takes its empty value.
    static UpdateInfo fromJson(const QJsonObject& json);

    // Whether this build is newer than the running one. An unknown running build (0)
    // never sees an update, and neither does one without a download address.
    bool isNewerThan(qint64 runningBuild) const;

    // The version to show: the version name, or the build number when it has none.
    QString displayVersion() const;

    QString toString() const;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace halvex
