#pragma once
// The driver's interface-and-peers configuration made from a loaded tunnel configuration.

#include "sys/error.h"
#include "service/wgtunnel/conf/config.h"
#include "service/wgtunnel/driver/driver.h"

namespace halvex::tunnel {

// Replaces the driver's whole peer list. Every endpoint must hold an IP address by now
// (names are resolved first); one that does not is an error naming the peer's position.
Result<InterfaceConfig> toDriverConfig(const Config& conf);

}  // namespace halvex::tunnel
