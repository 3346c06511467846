#pragma once
// The Debian package the provider offers as the Linux update of its releases.

#include <filesystem>
#include <string>

#include "sys/error.h"

namespace halvex::demo {

struct LinuxPackageRelease {
    std::string body;     // the .deb file as served
    std::string version;  // the Version field of its control data
    std::string sha256;   // of the body, 64 lower-case hex digits
};

// Reads the package file and asks dpkg-deb for its version.
Result<LinuxPackageRelease> loadLinuxPackage(const std::filesystem::path& file);

// The SHA-256 digest of `bytes` as lower-case hex.
std::string sha256Hex(const std::string& bytes);

}  // namespace halvex::demo
