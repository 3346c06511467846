#include "winsvc/wgtunnel/system/system_seams.h"

#include "winsvc/wgtunnel/system/linux_parts.h"
#include "winsvc/wgtunnel/system/linux_seams.h"

namespace halvex::tunnel {

// Linux: wireguard-go for the driver, nftables for the kill switch, rtnetlink for the
// network, the resolver's manager for DNS, capabilities for the privilege drop.
Result<SystemSeams> makeSystemSeams() {
    Result<LinuxNetwork> network = makeRtnetlinkNetwork();
    if (!network) return network.error();
    Result<std::shared_ptr<DnsConfig>> dns = makeLinuxDns();
    if (!dns) return dns.error();
    SystemSeams seams;
    seams.driver = systemDriver();
    seams.filterEngine = fw::makeSystemFilterEngine();
    seams.network = network->config;
    seams.events = network->events;
    seams.dns = *dns;
    seams.resolver = makeSystemResolver();
    seams.privileges = makeCapabilityDropper();
    seams.scripts = makeShellScriptRunner();
    seams.settings = makeFileAdminSettings();
    seams.pitfalls = pitfalls::makeSystemState();
    seams.host = makeLinuxServiceHost();
    return seams;
}

}  // namespace halvex::tunnel
