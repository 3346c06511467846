#pragma once
// The Linux update folder: where the app downloads updates and where the host takes
// packages from. It is the user's own and nobody else may enter it, so nobody but the user
// can plant or swap a file in it between the download, the check and the install.

#include <optional>
#include <string>

#include "sys/error.h"

namespace halvex::host {

// $XDG_RUNTIME_DIR/HalvexUpdate (the run-time folder the login manager makes for the
// user alone), else the user's cache folder + /HalvexUpdate. Made when missing; nullopt
// (with a line on standard error) when no base folder is known or the folder is refused
// by CheckPrivateFolder.
std::optional<std::string> UpdateFolder();

// Makes `dir` (mode 0700) when it is missing and accepts it only as a real folder (not a
// link) owned by this user that no other user may enter or write.
Status EnsurePrivateFolder(const std::string& dir);

}  // namespace halvex::host
