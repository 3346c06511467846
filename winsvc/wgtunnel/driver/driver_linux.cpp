#include "winsvc/wgtunnel/driver/driver.h"

namespace halvex::tunnel {

// Linux tunnels run in a userspace driver process that has no adapter interface of this
// kind yet; callers treat a null driver as "no counters available".
std::shared_ptr<Driver> systemDriver() { return nullptr; }

}  // namespace halvex::tunnel
