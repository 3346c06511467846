/*
 * Builds a server's identity from its Unix user id, and turns the verdict on an identity into
 * nothing or an error that is also written to stderr.
 */
#include "host/bridge/pipe_server_trust.h"

#include <iostream>

namespace halvex::host {

bool IsTrustedPipeServer(const PipeServerIdentity& server) {
    // Without `determined` the other two flags don't count, so a default identity is refused.
    return server.determined && (server.systemAccount || server.sameUserAsHost);
}

PipeServerIdentity IdentityFromUnixCredentials(std::int64_t serverPid, std::uint32_t serverUid,
                                               std::uint32_t hostUid) {
    PipeServerIdentity id;
    id.determined = true;
    // Both flags can be set: with server and host at uid 0, each comparison holds.
    id.systemAccount = serverUid == 0;
    id.sameUserAsHost = serverUid == hostUid;
    id.description = "process " + std::to_string(serverPid) + ", uid " + std::to_string(serverUid);
    return id;
}

std::optional<Error> CheckPipeServer(const PipeServerIdentity& server) {
    if (IsTrustedPipeServer(server)) return std::nullopt;
    std::string text = "the control pipe is served by an untrusted process (" +
                       (server.description.empty() ? std::string("unknown") : server.description) + ")";
    std::cerr << text << std::endl;
    return Error(text);
}

}  // namespace halvex::host
