#pragma once
// Who may serve the manager service's control pipe.
//
// The host sends the tunnel settings and trusts the public key it gets back, so the process
// at the other end must be the real service: one running as the system account (Windows
// LocalSystem, Linux root), or as the host's own user, which can do nothing the user
// cannot already do. Anyone else, or a server whose user could not be found out, is
// refused and the service counts as unreachable.

#include <cstdint>
#include <optional>
#include <string>

#include "sys/error.h"

namespace halvex::host {

struct PipeServerIdentity {
    bool determined = false;      // false: the server's user could not be found out
    bool systemAccount = false;   // LocalSystem (S-1-5-18) or uid 0
    bool sameUserAsHost = false;  // the user the host itself runs as
    std::string description;      // who it is, for the log (process id, user)
};

bool IsTrustedPipeServer(const PipeServerIdentity& server);

// The identity of a Unix socket peer from its credentials.
PipeServerIdentity IdentityFromUnixCredentials(std::int64_t serverPid, std::uint32_t serverUid,
                                               std::uint32_t hostUid);

// Nothing for a trusted server; otherwise the error that makes the service unreachable,
// after telling stderr who serves the pipe.
std::optional<Error> CheckPipeServer(const PipeServerIdentity& server);

}  // namespace halvex::host
