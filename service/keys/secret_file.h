#pragma once
// Files that hold secrets: written so that a reader sees either the old content or the
// whole new content, and only the owner (on Windows: the folder's inherited ACL, which
// admits only LocalSystem and Administrators) can read them.

#include <filesystem>
#include <string_view>

#include "sys/error.h"

namespace halvex::keys {

// How far a write goes before it returns: `durable` waits until the content is on the disk
// (a device key, which must survive a power cut); `transient` leaves that to the system (a
// file that a crash makes worthless anyway, such as one connect's tunnel configuration,
// which the manager deletes when it starts; the disk's flush would cost each connect tens
// of milliseconds on a busy disk).
enum class Durability { durable, transient };

// Writes `content` to `path` + ".tmp" (created owner read/write only) and moves it over
// `path`. On any failure the .tmp file is removed and `path` is untouched. Error texts name
// the step and the file, never the content.
Status writeSecretFile(const std::filesystem::path& path, std::string_view content,
                       Durability durability = Durability::durable);

}  // namespace halvex::keys
