#pragma once
// Whole small files, read and written through a descriptor that is close-on-exec from its
// creation (Linux: O_CLOEXEC; the standard streams open theirs without it), so that a
// program another thread starts meanwhile never inherits it. The errors carry the system's
// text and no error number (the service reads error numbers as Windows codes).

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::sys {

Result<std::string> readTextFile(const std::filesystem::path& path);

// Creates the file (Linux: with `mode`, less the umask) or truncates it, and writes
// `content`.
Status writeTextFile(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

}  // namespace halvex::sys
