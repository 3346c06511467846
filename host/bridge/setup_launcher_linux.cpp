#include <cstdlib>
#include <utility>

#include "host/bridge/child_process.h"
#include "host/bridge/setup_launcher.h"

namespace halvex::host {

namespace {

class LinuxSetupLauncher final : public SetupLauncher {
public:
    explicit LinuxSetupLauncher(std::shared_ptr<CodeSignature> signatures)
        : _signatures(std::move(signatures)) {}

    std::optional<std::string> cacheDir() override {
        const char* env = std::getenv("TMPDIR");
        std::string temp = env && *env ? env : "/tmp";
        if (temp.back() != '/') temp += '/';
        return temp + "HalvexUpdate";
    }

    LaunchResult launch(const std::string& path, void*) override {
        if (auto denied = CheckSetupSignature(*_signatures, path)) return {LaunchOutcome::Failed, *denied};
        // The same switches as on Windows, one argument each; no shell sees the path.
        auto status = StartDetached({path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"});
        if (status) return {LaunchOutcome::Failed, *status};
        return {LaunchOutcome::Started, std::nullopt};
    }

private:
    std::shared_ptr<CodeSignature> _signatures;
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher(std::shared_ptr<CodeSignature> signatures) {
    return std::make_shared<LinuxSetupLauncher>(std::move(signatures));
}

}  // namespace halvex::host
