/*
 * Compares what the SystemState readers report with known bad conditions and logs a warning for
 * each match. The two evaluate functions move the readers, the log and the arguments into a job
 * and hand it to a StartTask, so the checks run wherever that task runs. A check returns without
 * logging when its reader is null or its first read fails. Nothing is kept between runs: the
 * weak-host check rebuilds its per-endpoint records from the route table each time.
 */
#include "service/wgtunnel/pitfalls/pitfalls.h"

#include "sys/quote.h"

#include <limits>
#include <set>
#include <thread>

namespace halvex::pitfalls {
namespace {

constexpr std::uint32_t kServiceDisabled = 4;
// The affected window is half-open: this bound is inside it and the next one is outside. Both are
// packed at compile time, so one integer comparison orders all four version parts.
constexpr std::uint64_t kFirstAffectedNetKvm = FileVersion{40, 0, 0, 0}.packed();
constexpr std::uint64_t kFirstFixedNetKvm = FileVersion{100, 85, 104, 20800}.packed();

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The best route found so far for one peer endpoint.
struct EndpointRoute {
    net::IpAddress addr;
    std::string name;
    // Starts at the maximum so that the first usable route wins even at prefix length 0, where it
    // ties with the initial highestCIDR.
    std::uint32_t lowestMetric = std::numeric_limits<std::uint32_t>::max();
    std::uint8_t highestCIDR = 0;
    // This flag and name describe the last non-tunnel route that was taken; a tunnel route that
    // wins later leaves them as they are.
    bool weakHostSend = false;
    bool finalIsOurs = false;
};

}  // namespace

// The detached thread can outlive the caller, so the job has to own what it uses or refer to
// things that live long enough.
void runOnOwnThread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

void pitfallDnsCacheDisabled(SystemState& system, const LogLine& log) {
    if (!system.services) return;
    auto config = system.services->query("dnscache");
    if (!config || config->startType != kServiceDisabled) return;
    log("Warning: the " + sys::quoted(config->displayName) + " (dnscache) service is disabled; please re-enable it");
}

void pitfallVirtioNetworkDriver(SystemState& system, const LogLine& log) {
    if (!system.modules) return;
    auto modules = system.modules->loadedModules();
    if (!modules) return;
    const KernelModule* netKvm = nullptr;
    for (const KernelModule& m : *modules) {
        // An offset past the end would make substr throw; an offset equal to the size gives an
        // empty name, which simply does not match.
        if (m.fileNameOffset > m.fullPath.size()) continue;
        if (equalsIgnoringCase(std::string_view(m.fullPath).substr(m.fileNameOffset), "netkvm.sys")) {
            netKvm = &m;
            break;
        }
    }
    if (!netKvm) return;
    // The reported path is a kernel namespace path such as \SystemRoot\..., which Win32 file calls
    // reach through the \\?\GLOBALROOT prefix.
    auto version = system.modules->fileVersion("\\\\?\\GLOBALROOT" + netKvm->fullPath);
    if (!version) return;
    const std::uint64_t v = version->packed();
    if (v >= kFirstAffectedNetKvm && v < kFirstFixedNetKvm)
        log("Warning: the VirtIO network driver (NetKVM) is out of date and may cause known problems; please update "
            "to v100.85.104.20800 or later");
}

void pitfallWeakHostSend(SystemState& system, const LogLine& log, net::Family family,
                         const std::vector<net::IpAddress>& endpoints, std::uint64_t tunnelLuid) {
    if (!system.routes) return;
    auto routes = system.routes->routes(family);
    if (!routes) return;

    std::vector<EndpointRoute> records;
    for (const net::IpAddress& addr : endpoints) {
        if (addr.family() == family) {
            EndpointRoute record;
            record.addr = addr;
            records.push_back(record);
        }
    }
    if (records.empty()) return;

    for (const Route& route : *routes) {
        const std::uint8_t cidr = std::uint8_t(route.destination.bits());
        // The interface is looked up at most once per route, and only when a record needs it.
        struct {
            bool lookedUp = false;
            bool usable = false;  // up, and its IP settings for the family were read
            IpInterfaceSettings settings;
        } iface;
        auto interfaceUsable = [&] {
            if (!iface.lookedUp) {
                // Set before the lookup, so a failed lookup is remembered too and is not repeated
                // for the next record.
                iface.lookedUp = true;
                if (system.routes->interfaceUp(route.interfaceLuid)) {
                    auto settings = system.routes->ipInterface(route.interfaceLuid, family);
                    if (settings) {
                        iface.usable = true;
                        iface.settings = *settings;
                    }
                }
            }
            return iface.usable;
        };

        for (EndpointRoute& record : records) {
            // The cheap prefix tests come first, so a route that cannot win for any record costs
            // no interface lookup.
            if (cidr < record.highestCIDR || !route.destination.contains(record.addr)) continue;
            if (!interfaceUsable()) continue;
            const std::uint32_t metric = route.metric + iface.settings.metric;
            // A longer prefix wins whatever its metric; the metric decides only between equal
            // lengths, and an equal metric lets the later route win.
            if (cidr == record.highestCIDR && record.lowestMetric < metric) continue;
            record.lowestMetric = metric;
            record.highestCIDR = cidr;
            record.finalIsOurs = route.interfaceLuid == tunnelLuid;
            if (!record.finalIsOurs) {
                record.name = system.routes->interfaceAlias(route.interfaceLuid);
                record.weakHostSend = iface.settings.forwarding || iface.settings.weakHostSend;
            }
        }
    }

    // A set, because several endpoints can share one interface and it should be named once.
    std::set<std::string> loopingInterfaces;
    for (const EndpointRoute& record : records)
        if (record.weakHostSend && record.finalIsOurs) loopingInterfaces.insert(record.name);
    for (const std::string& name : loopingInterfaces)
        log("Warning: the " + sys::quoted(name) +
            " interface has Forwarding/WeakHostSend enabled, which will cause routing loops");
}

void evaluateStaticPitfalls(std::shared_ptr<SystemState> system, LogLine log, const StartTask& start) {
    // The job holds its own shared_ptr, which keeps the readers alive until the checks finish.
    start([system = std::move(system), log = std::move(log)] {
        pitfallDnsCacheDisabled(*system, log);
        pitfallVirtioNetworkDriver(*system, log);
    });
}

void evaluateDynamicPitfalls(std::shared_ptr<SystemState> system, LogLine log, net::Family family,
                             std::vector<net::IpAddress> endpoints, std::uint64_t tunnelLuid, const StartTask& start) {
    start([system = std::move(system), log = std::move(log), family, endpoints = std::move(endpoints), tunnelLuid] {
        pitfallWeakHostSend(*system, log, family, endpoints, tunnelLuid);
    });
}

}  // namespace halvex::pitfalls
