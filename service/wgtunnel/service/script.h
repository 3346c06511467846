#pragma once
// A configuration's script command (PreUp, PostUp, PreDown, PostDown), run only when the
// administrator has switched dangerous script execution on.

#include <string>

#include "sys/error.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/system/admin_settings.h"
#include "service/wgtunnel/system/script_runner.h"

namespace halvex::tunnel {

struct ScriptContext {
    AdminSettings& settings;
    ScriptRunner& runner;
    LogLine log;
};

// Empty command: nothing. Gate off: logs that the command was skipped and succeeds.
// Otherwise runs it, logging the command and each output line; a non-zero exit status
// fails with os::kGenericCommandFailed.
Status runScriptCommand(const std::string& command, const std::string& tunnelName, const ScriptContext& context);

}  // namespace halvex::tunnel
