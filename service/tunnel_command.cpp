/*
 * Runs the tunnel service for one configuration file, checking the tunnel name taken from its path
 * before it builds the system seams.
 */
#include <filesystem>

#include "service/system_commands.h"
#include "service/version.h"
#include "service/wgtunnel/adapter/adapter_guid.h"
#include "service/wgtunnel/service/tunnel_service.h"
#include "service/wgtunnel/system/system_seams.h"

namespace halvex::svc {

Status runTunnel(const std::string& file) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec);
    if (ec) path = file;
    // A bad path fails here, before anything of the system is touched.
    if (auto name = tunnel::tunnelNameFromPath(path); !name) return name.error();
    auto seams = tunnel::makeSystemSeams();
    if (!seams) return seams.error();
    // Must come before runTunnelService: while the mode is off, requestedAdapterGuid returns no
    // GUID.
    adapter::setFixedGuidMode(true);
    return tunnel::runTunnelService(*seams, tunnel::systemTunnelServiceOptions(path, kServiceVersion));
}

}  // namespace halvex::svc
