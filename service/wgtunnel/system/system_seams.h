#pragma once
// Every system facility the tunnel service uses, made for this system in one place.
//
// makeSystemSeams() is defined once per system (system_seams_win32.cpp,
// system_seams_linux.cpp). Tests build a SystemSeams of fakes (testing/) instead.

#include <memory>

#include "sys/error.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/pitfalls/system_state.h"
#include "service/wgtunnel/system/admin_settings.h"
#include "service/wgtunnel/system/network.h"
#include "service/wgtunnel/system/privileges.h"
#include "service/wgtunnel/system/resolver.h"
#include "service/wgtunnel/system/script_runner.h"
#include "service/wgtunnel/system/service_host.h"

namespace halvex::tunnel {

struct SystemSeams {
    std::shared_ptr<Driver> driver;
    std::shared_ptr<fw::FilterEngine> filterEngine;
    std::shared_ptr<NetworkConfig> network;
    std::shared_ptr<NetworkEvents> events;
    std::shared_ptr<DnsConfig> dns;
    std::shared_ptr<HostResolver> resolver;
    std::shared_ptr<PrivilegeDropper> privileges;
    std::shared_ptr<ScriptRunner> scripts;
    std::shared_ptr<AdminSettings> settings;
    std::shared_ptr<pitfalls::SystemState> pitfalls;
    std::shared_ptr<ServiceHost> host;
};

// The facilities of this system; an error when the tunnel service cannot run here.
Result<SystemSeams> makeSystemSeams();

// Undoes what a tunnel service that did not end cleanly left in the system; for the
// manager, once no tunnel service runs. Linux: the DNS configuration (the resolver file,
// resolvconf record or resolved link settings noted in the data folder) is put back and
// the tunnel's routing rules, which would point at an empty table, are taken away.
// Windows: nothing, the adapter's DNS servers and routes go with the adapter.
Status recoverAfterTunnel();

}  // namespace halvex::tunnel
