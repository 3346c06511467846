#pragma once
// The lockdown's block: filters that outlive this process and its tunnels, and hold from
// the machine's boot until they are removed.
//
// Contract:
// - install() replaces whatever block stands with `filters` in one step (no moment without
//   a block), or makes it; on failure the block that stood before stays.
// - remove() takes the block away; with none standing it does nothing and succeeds.
// - installed() says whether a block stands now.
// - Linux: an nftables table without an owner; its text is kept in the boot file too, which
//   the boot unit loads before the network comes up. Windows: persistent filters in their
//   own provider and sublayer (below the tunnel's), plus boot-time copies that the system
//   enforces from boot until its filtering engine starts.

#include <memory>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/firewall/filters.h"

namespace halvex::fw {

class LockdownBlock {
public:
    virtual ~LockdownBlock() = default;
    virtual Status install(const std::vector<Filter>& filters) = 0;
    virtual Status remove() = 0;
    virtual Result<bool> installed() = 0;
};

// True when the tunnel's interface permits must be hard permits to pass a standing
// lockdown block: on Windows while lockdown's filters exist; never on Linux, where the
// lockdown table names the tunnel's interface itself.
bool tunnelNeedsHardPermits();

// This system's block (Windows: in filter_engine_win32.cpp, beside the conversion it shares); `bootFile` is where Linux keeps the rules for the boot unit (unused
// on Windows).
std::unique_ptr<LockdownBlock> makeSystemLockdownBlock(const std::string& bootFile);

}  // namespace halvex::fw
