#include "winsvc/system_commands.h"

namespace halvex::svc {

// The tunnel service replaces this when it is built; until then the role says so
// instead of pretending to run.
Status runTunnel(const std::string& file) {
    (void)file;
    return Error("the tunnel service is not available yet");
}

}  // namespace halvex::svc
