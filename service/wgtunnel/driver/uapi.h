#pragma once
// The text protocol of a userspace WireGuard device's control socket ("set=1" and "get=1"
// exchanges of key=value lines ended by an empty line), turned into and out of the driver
// interface's configuration values. Pure text work, so it is tested without a device.
//
// A set text holds the private key: it must never reach a log line, an argument vector or
// an error text. Errors of this file never repeat a value.

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "service/wgtunnel/driver/driver.h"

namespace halvex::tunnel::uapi {

// The "set=1" request for `config` (with its flags: replace or keep peers, allowed IPs…),
// ending in the empty line. `fwmark` marks the device's own UDP packets (0: none).
std::string setRequest(const InterfaceConfig& config, std::uint32_t fwmark);

inline constexpr std::string_view kGetRequest = "get=1\n\n";

// The answer's "errno=N": an error "<what> failed: errno N" when N is not 0 (without an OS
// code: the number is the device's own, not a Windows error number).
Status checkErrno(std::string_view reply, const std::string& what);

// The "get=1" answer as a configuration with live counters and handshake times
// (100-ns intervals since 1601-01-01 UTC).
Result<InterfaceConfig> parseGet(std::string_view reply);

}  // namespace halvex::tunnel::uapi
