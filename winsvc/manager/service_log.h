#pragma once
// The manager's log file in the data folder.

#include <cstdint>
#include <string>

#include "sys/error.h"
#include "winsvc/log.h"

namespace halvex::svc {

// A log larger than this is moved aside when the service starts.
inline constexpr std::uintmax_t kLogRotateBytes = 1048576;

// Moves "service.log" in `dataDir` to "service.log.old" (replacing an older one) when it
// is larger than 1 MiB, then sends the logger's lines to "service.log", appended and
// readable by its owner only. On an error the logger keeps its current output. The file
// stays open for the life of the process.
Status openLog(Logger& log, const std::string& dataDir);

}  // namespace halvex::svc
