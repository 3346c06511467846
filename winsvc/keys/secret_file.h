#pragma once
// Files that hold secrets: written so that a reader sees either the old content or the
// whole new content, and only the owner (on Windows: the folder's inherited ACL, which
// admits only LocalSystem and Administrators) can read them.

#include <filesystem>
#include <string_view>

#include "sys/error.h"

namespace halvex::keys {

// Writes `content` to `path` + ".tmp" (created owner read/write only, flushed to disk) and
// moves it over `path`. On any failure the .tmp file is removed and `path` is untouched.
// Error texts name the step and the file, never the content.
Status writeSecretFile(const std::filesystem::path& path, std::string_view content);

}  // namespace halvex::keys
