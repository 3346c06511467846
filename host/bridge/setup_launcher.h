#pragma once
// Starting a downloaded setup program for the update channel.

#include <memory>
#include <optional>
#include <string>

#include "host/bridge/code_signature.h"
#include "sys/error.h"

namespace halvex::host {

// Unattended-install switches passed to every setup program.
inline constexpr const char* kSetupParameters = "/SILENT /SUPPRESSMSGBOXES /NORESTART";

enum class LaunchOutcome {
    Started,
    Cancelled,  // the user declined the setup program's elevation prompt
    Failed,
};

struct LaunchResult {
    LaunchOutcome outcome = LaunchOutcome::Failed;
    std::optional<Error> error;
};

class SetupLauncher {
public:
    virtual ~SetupLauncher() = default;
    // The update download folder: the user's temporary folder followed by HalvexUpdate
    // (UTF-8). Only named here, never created. Nullopt when the system has no temporary folder.
    virtual std::optional<std::string> cacheDir() = 0;
    // Starts the setup program at `path` (UTF-8) with kSetupParameters and returns once it
    // has started, without waiting for it to finish. `ownerWindow` is the main window's
    // native handle (parent of any prompt), or null. A program that CheckSetupSignature
    // rejects is not started: the result is Failed with the reason. On Linux nothing is
    // ever started (updates come as packages, package_installer.h): always Failed.
    virtual LaunchResult launch(const std::string& path, void* ownerWindow) = 0;
};

// The system's launcher; `signatures` decides which setup programs may start.
std::shared_ptr<SetupLauncher> MakeSetupLauncher(
    std::shared_ptr<CodeSignature> signatures = MakeCodeSignature());

}  // namespace halvex::host
