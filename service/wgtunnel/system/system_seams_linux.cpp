#include "service/wgtunnel/system/system_seams.h"

#include "sys/supervised_service.h"
#include "service/wgtunnel/system/linux_parts.h"
#include "service/wgtunnel/system/linux_seams.h"

namespace halvex::tunnel {

// Linux: wireguard-go for the driver, nftables for the kill switch, rtnetlink for the
// network, the resolver's manager for DNS, capabilities for the privilege drop.
Result<SystemSeams> makeSystemSeams() {
    // The supervisor's status descriptor is inherited, so it is made close-on-exec first,
    // before any part here could start a program.
    (void)sys::supervised::isSupervised();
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

Status recoverAfterTunnel() {
    // Both are tried: a resolver that cannot be put back leaves no reason to keep rules.
    Status dns = recoverLinuxDns();
    Status rules = removeTunnelRules();
    return dns ? dns : rules;
}

}  // namespace halvex::tunnel
