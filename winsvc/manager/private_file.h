#pragma once
// Files of the data folder that only the service may read: the tunnel configuration
// (which holds a private key) and the log.

#include <cstdio>
#include <string>

#include "sys/error.h"

namespace halvex::svc {

// Creates or truncates `path` readable and writable by its owner only, writes `text` and
// flushes it to the disk.
Status writePrivateFile(const std::string& path, const std::string& text);

// Moves `from` over `to`, replacing `to` when it exists.
Status replaceFile(const std::string& from, const std::string& to);

// Opens `path` for appending, creating it readable and writable by its owner only.
Result<std::FILE*> openPrivateAppend(const std::string& path);

}  // namespace halvex::svc
