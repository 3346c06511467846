#pragma once
// The manager's log file in the data folder.

#include <cstdint>
#include <string>

#include "sys/error.h"
#include "service/log.h"

namespace halvex::svc {

// A log larger than this is moved aside, at start and whenever it grows past it.
inline constexpr std::uintmax_t kLogRotateBytes = 1048576;

// Sends the logger's lines to "service.log" in `dataDir`, appended and readable by its
// owner only. Whenever the file is larger than `maxBytes` (at the start and before any
// later line) it becomes "service.log.old", replacing an older one, and a new file is
// begun: the log never holds much more than twice `maxBytes`, however fast callers make
// it write. On an error the logger keeps its current output.
Status openLog(Logger& log, const std::string& dataDir, std::uintmax_t maxBytes = kLogRotateBytes);

}  // namespace halvex::svc
