// On Linux none of the conditions the checks look for exist (no DNS-cache service, no NetKVM
// driver, no weak-host send setting), so the readers report that and the checks stay quiet.

#include "service/wgtunnel/pitfalls/system_state.h"

namespace halvex::pitfalls {
namespace {

Error notOnThisSystem() { return Error("Not available on this system"); }

class NoServiceConfig : public ServiceConfigReader {
public:
    Result<ServiceConfig> query(const std::string&) override { return notOnThisSystem(); }
};

class NoKernelModules : public KernelModuleReader {
public:
    Result<std::vector<KernelModule>> loadedModules() override { return notOnThisSystem(); }
    Result<FileVersion> fileVersion(const std::string&) override { return notOnThisSystem(); }
};

class NoRoutes : public RouteReader {
public:
    Result<std::vector<Route>> routes(net::Family) override { return notOnThisSystem(); }
    bool interfaceUp(std::uint64_t) override { return false; }
    Result<IpInterfaceSettings> ipInterface(std::uint64_t, net::Family) override { return notOnThisSystem(); }
    std::string interfaceAlias(std::uint64_t) override { return {}; }
};

}  // namespace

std::shared_ptr<SystemState> makeSystemState() {
    auto state = std::make_shared<SystemState>();
    state->services = std::make_unique<NoServiceConfig>();
    state->modules = std::make_unique<NoKernelModules>();
    state->routes = std::make_unique<NoRoutes>();
    return state;
}

}  // namespace halvex::pitfalls
