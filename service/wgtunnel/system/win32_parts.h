#pragma once
// The Windows implementations of the tunnel service's seams, for system_seams_win32.cpp.

#include <memory>

#include "service/wgtunnel/system/admin_settings.h"
#include "service/wgtunnel/system/network.h"
#include "service/wgtunnel/system/privileges.h"
#include "service/wgtunnel/system/resolver.h"
#include "service/wgtunnel/system/script_runner.h"
#include "service/wgtunnel/system/service_host.h"

namespace halvex::tunnel {

std::unique_ptr<ServiceHost> makeDispatcherHost();         // service control dispatcher
std::shared_ptr<NetworkConfig> makeIpHelperNetwork();      // IP Helper routes, addresses, interfaces
std::shared_ptr<NetworkEvents> makeIpHelperEvents();       // IP Helper change notifications
std::shared_ptr<DnsConfig> makeIpHelperDns();              // SetInterfaceDnsSettings
std::unique_ptr<HostResolver> makeWinsockResolver();       // GetAddrInfoW with a time limit
std::unique_ptr<PrivilegeDropper> makeTokenPrivileges();   // AdjustTokenPrivileges
std::unique_ptr<ScriptRunner> makeCmdScriptRunner();       // cmd.exe /c
std::unique_ptr<AdminSettings> makeRegistryAdminSettings();  // HKLM\Software\WireGuard

}  // namespace halvex::tunnel
