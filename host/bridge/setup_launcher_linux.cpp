#include <cstdlib>

#include "host/bridge/child_process.h"
#include "host/bridge/setup_launcher.h"

namespace halvex::host {

namespace {

class LinuxSetupLauncher final : public SetupLauncher {
public:
    std::optional<std::string> cacheDir() override {
        const char* env = std::getenv("TMPDIR");
        std::string temp = env && *env ? env : "/tmp";
        if (temp.back() != '/') temp += '/';
        return temp + "HalvexUpdate";
    }

    LaunchResult launch(const std::string& path, void*) override {
        // The same switches as on Windows, one argument each; no shell sees the path.
        auto status = StartDetached({path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"});
        if (status) return {LaunchOutcome::Failed, *status};
        return {LaunchOutcome::Started, std::nullopt};
    }
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher() { return std::make_shared<LinuxSetupLauncher>(); }

}  // namespace halvex::host
