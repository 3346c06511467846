#include "winsvc/wgtunnel/system/system_seams.h"

namespace halvex::tunnel {

// The Linux facilities (driver, rtnetlink, DNS, nftables, capabilities, resolver) are
// not part of this build yet; until they are, the tunnel role says so.
Result<SystemSeams> makeSystemSeams() { return Error("the tunnel service is not available yet"); }

}  // namespace halvex::tunnel
