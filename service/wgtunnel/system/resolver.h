#pragma once
// Host names of peer endpoints to addresses, through the system's resolver.
//
// Contract: resolve() returns every address the resolver gives for `host` (IPv4 and IPv6,
// in the resolver's order, no duplicates) or fails with a text that names the host and
// carries no OS error number (a name that does not resolve ends the tunnel with its own
// code, "Unable to resolve one or more DNS hostname endpoints"). It ends within the
// implementation's own time limit (a resolver that hangs fails instead).

#include <memory>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"

namespace halvex::tunnel {

class HostResolver {
public:
    virtual ~HostResolver() = default;
    virtual Result<std::vector<net::IpAddress>> resolve(const std::string& host) = 0;
};

// This system's resolver, with its time limit.
std::shared_ptr<HostResolver> makeSystemHostResolver();

}  // namespace halvex::tunnel
