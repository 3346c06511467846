#pragma once
// The service's part of a problem report: its version, the system, the tunnel's and the
// firewall's state, the tunnel's configuration, and the newest lines of service.log and of
// the tunnel's ring log — with every secret already taken out here, by the shared
// redaction rules, before the text leaves the service. The pipe's `diagnostics` request
// answers it as {"ok":true,"report":TEXT}; `halvex-service diagnostics` prints it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "service/protocol.h"

namespace halvex::svc {

class TunnelManager;

// The report never grows past this, so the app's whole report (512 KiB) has room for it.
inline constexpr std::size_t kServiceReportBytes = 256 * 1024;

struct DiagnosticsSources {
    std::filesystem::path dataDir;  // service.log (and .old), log.bin
    std::filesystem::path confPath; // the tunnel's configuration file
    std::function<std::string()> osVersion;
    std::function<Response()> tunnelState;       // a stats reply
    std::function<std::string()> firewallState;  // fw::installedFirewallText()
    std::size_t maxBytes = kServiceReportBytes;
};

// The system's sources: the data folder and configuration path of this install, the
// tunnel's state from `tunnels`.
DiagnosticsSources systemDiagnosticsSources(TunnelManager& tunnels);

// The redacted report text, at most `sources.maxBytes` long; the logs lose their oldest
// lines first. A source that cannot be read is named in the text, never fatal.
std::string serviceDiagnostics(const DiagnosticsSources& sources);

// The pipe operation: the report as "report".
Response diagnosticsResponse(const DiagnosticsSources& sources);

}  // namespace halvex::svc
