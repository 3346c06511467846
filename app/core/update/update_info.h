#pragma once
// What the provider says about the current Windows build.

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace halvex {

struct UpdateInfo {
    qint64 latestBuild = 0;
    QString latestVersion;
    std::optional<QUrl> url;  // only an https address with a host; anything else hides the update
    QString notes;
    bool required = false;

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
