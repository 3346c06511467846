#include "host/bridge/setup_launcher.h"
#include "host/bridge/update_folder_linux.h"

namespace halvex::host {

namespace {

// On Linux an update is a Debian package that the package installer takes (see
// package_installer.h); a downloaded program is never started, whatever it is or whoever
// signed it. Only the download folder is named here.
class LinuxSetupLauncher final : public SetupLauncher {
public:
    std::optional<std::string> cacheDir() override { return UpdateFolder(); }

    LaunchResult launch(const std::string&, void*) override {
        return {LaunchOutcome::Failed,
                Error("the setup program was not started: on Linux updates are installed as packages, "
                      "never as downloaded programs")};
    }
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher(std::shared_ptr<CodeSignature>) {
    return std::make_shared<LinuxSetupLauncher>();
}

}  // namespace halvex::host
