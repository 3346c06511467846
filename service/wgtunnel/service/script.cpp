/*
 * Takes one script command through a check for a command, the administrator's gate and the runner,
 * and turns the outcome into a Status; everything but an empty command leaves a trace in the log.
 */
#include "service/wgtunnel/service/script.h"

#include "sys/quote.h"
#include "service/wgtunnel/system/error_kinds.h"

namespace halvex::tunnel {

Status runScriptCommand(const std::string& command, const std::string& tunnelName, const ScriptContext& context) {
    if (command.empty()) return {};
    if (!context.settings.dangerousScriptExecution()) {
        context.log("Skipping execution of script, because dangerous script execution is safely disabled: " +
                    sys::backquoted(command));
        return {};
    }
    context.log("Executing: " + sys::backquoted(command));
    auto status = context.runner.run(command, tunnelName, [&](const std::string& line) { context.log("cmd> " + line); });
    // The runner's own error passes through unchanged, so it stays apart from a command that ran
    // and exited non-zero.
    if (!status) return status.error();
    if (*status != 0) {
        context.log("Command error exit status: " + std::to_string(*status));
        return Error("The command failed.", os::kGenericCommandFailed);
    }
    return {};
}

}  // namespace halvex::tunnel
