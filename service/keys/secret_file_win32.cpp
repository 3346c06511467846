/*
 * Replaces a file by writing a .tmp neighbour through an unshared handle and moving it over the
 * target once it is complete and closed. A durable write also waits for the disk, both for the
 * content and for the move.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "sys/win32_text.h"
#include "service/keys/secret_file.h"

namespace halvex::keys {

Status writeSecretFile(const std::filesystem::path& path, std::string_view content, Durability durability) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const std::string tmpName = sys::toUtf8(tmp.wstring());

    // No sharing while it is written; the security descriptor is inherited from the data
    // folder, which only LocalSystem and Administrators may open.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sys::win32Error("could not create " + tmpName, GetLastError());

    auto fail = [&](const std::string& what, DWORD code) -> Status {
        // The handle was opened without sharing, so the file cannot be deleted until it is closed.
        // The error code was taken by the caller before these calls could change it.
        CloseHandle(h);
        DeleteFileW(tmp.c_str());
        return sys::win32Error(what, code);
    };
    std::size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit length, so 3 GiB would go out as three chunks of 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, content.data() + done, chunk, &written, nullptr))
            return fail("could not write " + tmpName, GetLastError());
        done += written;
    }
    const bool durable = durability == Durability::durable;
    if (durable && !FlushFileBuffers(h)) return fail("could not write " + tmpName, GetLastError());
    // The unshared handle would also block the move, so it is closed first.
    CloseHandle(h);
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(tmp.c_str(), path.c_str(), moveFlags)) {
        DWORD code = GetLastError();
        DeleteFileW(tmp.c_str());
        return sys::win32Error("could not rename " + tmpName, code);
    }
    return {};
}

}  // namespace halvex::keys
