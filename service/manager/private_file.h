#pragma once
// The service's log in the data folder, which only the service may read. (Files that hold
// secrets, such as the tunnel configuration, are written by keys::writeSecretFile.)

#include <cstdio>
#include <string>

#include "sys/error.h"

namespace halvex::svc {

// Moves `from` over `to`, replacing `to` when it exists.
Status replaceFile(const std::string& from, const std::string& to);

// Opens `path` for appending, creating it readable and writable by its owner only.
Result<std::FILE*> openPrivateAppend(const std::string& path);

}  // namespace halvex::svc
