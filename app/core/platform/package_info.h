#pragma once
// What the running app knows about its own package: the version name and the build
// number, as the platform reports them (text; the build number may not be a number).

#include <QString>

namespace halvex {

class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
};

// The values this build was compiled with.
class BuiltPackageInfo final : public PackageInfo {
public:
    QString version() const override;
    QString buildNumber() const override;
};

}  // namespace halvex
