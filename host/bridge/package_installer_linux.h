#pragma once
// The Debian package installer behind PackageInstaller on Linux, with the programs it runs
// and the start of the installer open to tests.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/bridge/package_installer.h"

namespace halvex::host {

struct DebianPackageOptions {
    // The folder packages are taken from; empty: UpdateFolder().
    std::string updateFolder;
    // Reads the package's control data and contents (found on PATH when it has no slash).
    std::string dpkgDeb = "dpkg-deb";
    std::chrono::milliseconds checkLimit = std::chrono::seconds(60);
    // Asks the user for an administrator's consent and runs the installer as root; empty:
    // pkexec found on PATH.
    std::string elevationProgram;
    std::string aptGet = "/usr/bin/apt-get";
    // Starts the installer's argument vector, detached; sys::startDetachedProgram unless set.
    std::function<Status(const std::vector<std::string>&)> start;
};

std::shared_ptr<PackageInstaller> MakeDebianPackageInstaller(DebianPackageOptions options);

// The fields of `dpkg-deb --field FILE Package Version` output ("Name: value" lines).
struct PackageFields {
    std::string package;
    std::string version;
};
PackageFields ParsePackageFields(const std::string& output);

}  // namespace halvex::host
