#pragma once
// The lockdown ("Block connections without VPN"): while it is on, nothing leaves the
// machine outside a tunnel — also while no tunnel runs, after a crash of any of our
// processes and from boot (firewall/lockdown_block.h holds the block).
//
// The service keeps the setting itself, in its data folder, so it holds without the app.
// Turning it on resolves the provider's API host once, while the network is still open
// (or reuses the addresses stored for the same host when the block already stands and no
// name can be looked up), and the block permits HTTPS to those addresses only; the app
// connects to them by address, checking the certificate against the host name.
//
// The stored file is the truth: every answer reads it, so `halvex-service lockdown off`
// run beside a running manager is seen at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "service/log.h"
#include "service/net/ip.h"
#include "service/protocol.h"
#include "service/wgtunnel/firewall/lockdown_block.h"

namespace halvex::svc {

struct LockdownSettings {
    bool enabled = false;
    std::string apiHost;
    std::uint16_t apiPort = 443;
    std::vector<net::IpAddress> apiAddresses;
};

// The stored form (JSON). Parsing refuses anything that is not a whole, valid record.
std::string lockdownSettingsText(const LockdownSettings& settings);
Result<LockdownSettings> parseLockdownSettings(std::string_view text);

class Lockdown {
public:
    struct Dependencies {
        std::shared_ptr<fw::LockdownBlock> block;
        std::string settingsPath;         // the stored setting (root only)
        std::string tunnelInterfaceName;  // the tunnel's interface, permitted ahead of time
        // Host name to addresses through the system's resolver.
        std::function<Result<std::vector<net::IpAddress>>(const std::string&)> resolve;
    };

    Lockdown(Dependencies deps, Logger& log);

    // The `lockdown` request: with "enabled" it turns lockdown on (for "apiHost" and
    // "apiPort", 443 when absent) or off; it always answers the state:
    // {"ok":true,"enabled":…,"apiHost":…,"apiAddresses":"<address> <address>…"}.
    Response handle(const Request& request);

    // The manager's start: a stored lockdown's block is put (back) in place.
    void restore();

    // Lockdown off: the block and the stored setting removed (the `lockdown off` command,
    // uninstall, and the request).
    Status turnOff();
    Status turnOn(const std::string& apiHost, std::uint16_t apiPort);

    // The stored setting; off when there is none.
    Result<LockdownSettings> current() const;

private:
    Status install(const LockdownSettings& settings);
    Status store(const LockdownSettings& settings);
    Response answer();

    Dependencies _deps;
    Logger& _log;
    std::recursive_mutex _mutex;  // one change at a time; handle() calls turnOn/turnOff
};

// The lockdown of this machine: the system's block, the stored setting and the boot file in
// the data folder, the system's resolver.
std::unique_ptr<Lockdown> makeSystemLockdown(Logger& log);

}  // namespace halvex::svc
