#include "host/bridge/package_installer.h"

namespace halvex::host {

// Windows updates are setup programs (setup_launcher.h).
std::shared_ptr<PackageInstaller> MakePackageInstaller() { return nullptr; }

}  // namespace halvex::host
