#pragma once
// The parts of the system the pitfall checks read, each behind a small interface so the
// checks run against fakes in tests. Every call only reads; failures come back as errors and
// the checks then end quietly. Checks may call from several tasks at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"

namespace halvex::pitfalls {

struct ServiceConfig {
    std::uint32_t startType = 0;  // 4 = disabled
    std::string displayName;
};

class ServiceConfigReader {
public:
    virtual ~ServiceConfigReader() = default;
    virtual Result<ServiceConfig> query(const std::string& serviceName) = 0;
};

struct KernelModule {
    std::string fullPath;            // as the system reports it, e.g. \SystemRoot\System32\drivers\x.sys
    std::size_t fileNameOffset = 0;  // where the file name starts in fullPath
};

struct FileVersion {
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    // major.minor.build.revision as one comparable number.
    constexpr std::uint64_t packed() const {
        return std::uint64_t(major) << 48 | std::uint64_t(minor) << 32 | std::uint64_t(build) << 16 | revision;
    }
};

class KernelModuleReader {
public:
    virtual ~KernelModuleReader() = default;
    virtual Result<std::vector<KernelModule>> loadedModules() = 0;
    virtual Result<FileVersion> fileVersion(const std::string& path) = 0;
};

struct Route {
    net::IpPrefix destination;
    std::uint64_t interfaceLuid = 0;
    std::uint32_t metric = 0;
};

struct IpInterfaceSettings {
    std::uint32_t metric = 0;
    bool forwarding = false;
    bool weakHostSend = false;
};

class RouteReader {
public:
    virtual ~RouteReader() = default;
    virtual Result<std::vector<Route>> routes(net::Family family) = 0;
    virtual bool interfaceUp(std::uint64_t luid) = 0;
    virtual Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) = 0;
    // The interface's alias ("Ethernet"); empty when it cannot be read.
    virtual std::string interfaceAlias(std::uint64_t luid) = 0;
};

struct SystemState {
    std::unique_ptr<ServiceConfigReader> services;
    std::unique_ptr<KernelModuleReader> modules;
    std::unique_ptr<RouteReader> routes;
};

// The running system's state readers.
std::shared_ptr<SystemState> makeSystemState();

}  // namespace halvex::pitfalls
