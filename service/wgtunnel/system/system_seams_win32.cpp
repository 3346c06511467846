/*
 * Fills the table of system facilities with the Windows implementations, one factory call per
 * field, and returns it by value.
 */
#include "service/wgtunnel/system/system_seams.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {

Result<SystemSeams> makeSystemSeams() {
    SystemSeams seams;
    seams.driver = systemDriver();
    // Checked before the other parts are made, so that a system without the driver gets an error
    // instead of a table with a null driver.
    if (!seams.driver) return Error("the WireGuard driver is not available");
    seams.filterEngine = fw::makeSystemFilterEngine();
    seams.network = makeIpHelperNetwork();
    seams.events = makeIpHelperEvents();
    seams.dns = makeIpHelperDns();
    seams.resolver = makeWinsockResolver();
    seams.privileges = makeTokenPrivileges();
    seams.scripts = makeCmdScriptRunner();
    seams.settings = makeRegistryAdminSettings();
    seams.pitfalls = pitfalls::makeSystemState();
    seams.host = makeDispatcherHost();
    return seams;
}

Status recoverAfterTunnel() { return {}; }

}  // namespace halvex::tunnel
