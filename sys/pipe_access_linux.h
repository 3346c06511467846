#pragma once
// Who may use the control socket on Linux (local_pipe.h): the rule behind
// PeerIdentity::admitted, apart from the socket so it can be tested on its own.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvex::sys {

// The user ids of regular (login) accounts.
struct RegularAccounts {
    std::uint32_t min = 1000;
    std::uint32_t max = 60000;
};

// UID_MIN and UID_MAX of a login.defs text; each keeps its default when absent or not a
// number.
RegularAccounts regularAccountsIn(std::string_view loginDefs);
// Of /etc/login.defs (the defaults when it cannot be read).
RegularAccounts regularAccounts();

struct PipeAccess {
    std::uint32_t serverUid = 0;
    std::optional<std::uint32_t> group;  // the pipe's group; none: members are nobody
    RegularAccounts accounts;
};

// Root, the server's own user, or a regular account with the pipe's group among `gids`
// (the peer's primary and supplementary groups).
bool admitted(const PipeAccess& access, std::uint32_t uid, const std::vector<std::uint32_t>& gids);

}  // namespace halvex::sys
