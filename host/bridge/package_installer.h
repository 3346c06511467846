#pragma once
// Installing a downloaded update package for the update channel ("installPackage").
// Where updates are setup programs (Windows) there is no package installer.

#include <memory>
#include <optional>
#include <string>

#include "sys/error.h"

namespace halvex::host {

// The package an update must be: only this package is ever handed to the installer.
inline constexpr const char* kUpdatePackageName = "halvex";

enum class PackageOutcome {
    Started,   // the system's package installer has been started with the package
    Rejected,  // the file is not the announced package, or not where updates are kept
    Failed,    // the package installer could not be started
};

struct PackageResult {
    PackageOutcome outcome = PackageOutcome::Failed;
    std::optional<Error> error;
};

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // Checks the package file at `path` (UTF-8) — a complete package named
    // kUpdatePackageName whose version is exactly `version`, in the update folder — and
    // hands that same file to the system's package installer, where the user confirms.
    // Returns once the installer has started, without waiting for it.
    virtual PackageResult install(const std::string& path, const std::string& version) = 0;
};

// The system's package installer, or null where updates are not packages.
std::shared_ptr<PackageInstaller> MakePackageInstaller();

}  // namespace halvex::host
