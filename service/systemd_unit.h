#pragma once
// The systemd unit that runs the manager service on Linux. `install` writes it for a
// program outside a package; the Debian package ships the same text, made at build time
// by packaging/debian/unit_file.cpp, so the two never drift apart.

#include <string>

namespace halvex::svc {

inline constexpr const char* kSystemdUnitName = "halvex.service";

// Where the package puts its unit, and where `install` writes one (which takes precedence).
inline constexpr const char* kPackagedUnitPath = "/usr/lib/systemd/system/halvex.service";
inline constexpr const char* kLocalUnitPath = "/etc/systemd/system/halvex.service";

// The unit's text for the service program at `exe`.
std::string systemdUnitText(const std::string& exe);

// The lockdown's boot unit: loads the stored lockdown table (`rulesFile`, written by the
// service while lockdown is on) before the network comes up, so nothing leaves between
// boot and the manager's start. Without the file it does nothing.
inline constexpr const char* kLockdownUnitName = "halvex-lockdown.service";
inline constexpr const char* kLockdownUnitPath = "/etc/systemd/system/halvex-lockdown.service";
std::string lockdownUnitText(const std::string& rulesFile);

}  // namespace halvex::svc
