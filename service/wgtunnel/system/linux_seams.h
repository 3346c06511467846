#pragma once
// The Linux implementations of the tunnel service's system seams, made by
// system_seams_linux.cpp:
//   makeRtnetlinkNetwork  routes, addresses, per-family settings and change notifications
//                         over rtnetlink (network_linux.cpp);
//   makeLinuxDns          the system resolver's configuration (dns_linux.cpp);
//   makeSystemResolver    endpoint names through the system resolver (resolver_linux.cpp);
//   makeCapabilityDropper capabilities (privileges_linux.cpp).
//
// Routing on Linux. The tunnel's routes live in a routing table of its own
// (kTunnelRoutingTable, tunnel_mark.h). While an address family has routes there, two policy
// rules send traffic into it: "lookup main suppress_prefixlength 0" first, so that routes of
// the main table more specific than a default route (the local network) still win, then
// "not fwmark <tunnel mark> lookup <tunnel table>", so that everything else — but the tunnel's
// own UDP, which carries the mark — takes the tunnel. This is the metric rule of a full
// tunnel: all traffic goes in, the endpoint stays reachable outside.

#include <chrono>
#include <memory>

#include "sys/error.h"
#include "service/wgtunnel/system/network.h"
#include "service/wgtunnel/system/privileges.h"
#include "service/wgtunnel/system/resolver.h"

namespace halvex::tunnel {

struct LinuxNetwork {
    std::shared_ptr<NetworkConfig> config;
    std::shared_ptr<NetworkEvents> events;
};
Result<LinuxNetwork> makeRtnetlinkNetwork();
// Takes away the tunnel's routing rules, as a killed tunnel service leaves them (what
// makeRtnetlinkNetwork does first); rules that are not there are no error.
Status removeTunnelRules();

Result<std::shared_ptr<DnsConfig>> makeLinuxDns();
// What makeLinuxDns does first: undoes what a run that ended without clean-up left.
Status recoverLinuxDns();

std::shared_ptr<HostResolver> makeSystemResolver(std::chrono::milliseconds limit = std::chrono::seconds(10));

std::shared_ptr<PrivilegeDropper> makeCapabilityDropper();

}  // namespace halvex::tunnel
