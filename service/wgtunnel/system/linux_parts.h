#pragma once
// The Linux implementations of the small seams, for system_seams_linux.cpp.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "service/wgtunnel/system/admin_settings.h"
#include "service/wgtunnel/system/script_runner.h"
#include "service/wgtunnel/system/service_host.h"

namespace halvex::tunnel {

// The body runs on the calling thread; SIGTERM and SIGINT (whichever thread they land on)
// become the Stop control; states and exit codes go to the supervisor
// (sys/supervised_service.h) when there is one.
std::unique_ptr<ServiceHost> makeLinuxServiceHost();

// /bin/sh -c <command>, with descriptors 0-2 only, stopped (with its process group) when
// it has not ended within `limit`.
std::unique_ptr<ScriptRunner> makeShellScriptRunner(std::chrono::milliseconds limit = std::chrono::seconds(30));

inline constexpr const char* kAdminSettingsPath = "/etc/halvex/settings";
// Reads the settings file at every ask.
std::unique_ptr<AdminSettings> makeFileAdminSettings(std::filesystem::path path = kAdminSettingsPath);
// The script gate in a settings text: "DangerousScriptExecution = <integer>" (key in any
// letter case, blanks around '=' allowed, '#' starts a comment); false when absent or not
// an integer.
bool scriptGateIn(std::string_view text);

}  // namespace halvex::tunnel
