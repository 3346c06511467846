#pragma once
// The platform's packet filter, seen as sessions that hold a set of filters.
//
// Contract:
// - A session is dynamic: everything added through it exists exactly as long as the session
//   object (and, on the real platform, the process) lives. Destroying the session removes it all.
// - Changes are made inside one transaction: beginTransaction, then addProviderAndSublayer
//   (fresh random keys every time) and addFilter for each filter in order, then
//   commitTransaction. abortTransaction drops everything added since beginTransaction.
// - Failures of platform calls come back as errors made with firewallError (firewall_error.h),
//   so they name the file and line of the failing call.

#include <memory>

#include "sys/error.h"
#include "service/wgtunnel/firewall/filters.h"

namespace halvex::fw {

// Names the session and its objects carry on the platform.
inline constexpr const char* kSessionName = "WireGuard";
inline constexpr const char* kSessionDescription = "WireGuard dynamic session";
inline constexpr const char* kProviderName = "WireGuard";
inline constexpr const char* kProviderDescription = "WireGuard provider";
inline constexpr const char* kSublayerName = "WireGuard filters";
inline constexpr const char* kSublayerDescription = "Permissive and blocking filters";
inline constexpr std::uint16_t kSublayerWeight = 0xFFFF;
inline constexpr const char* kLockdownProviderName = "Halvex lockdown";
inline constexpr const char* kLockdownSublayerName = "Halvex lockdown filters";

class FilterSession {
public:
    virtual ~FilterSession() = default;

    virtual Status beginTransaction() = 0;
    virtual Status addProviderAndSublayer() = 0;
    // The identity markers in the service rule (ThisExecutable, ServiceIdentity) are resolved
    // here, against the running process.
    virtual Status addFilter(const Filter& filter) = 0;
    virtual Status commitTransaction() = 0;
    virtual void abortTransaction() = 0;
};

class FilterEngine {
public:
    virtual ~FilterEngine() = default;
    virtual Result<std::unique_ptr<FilterSession>> openDynamicSession() = 0;
};

// The operating system's engine (the Windows Filtering Platform on Windows).
std::unique_ptr<FilterEngine> makeSystemFilterEngine();

}  // namespace halvex::fw
