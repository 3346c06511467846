// Files created here take the protected access list of the data folder (system and
// administrators only), which is what keeps them private on Windows.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "sys/win32_text.h"
#include "service/manager/private_file.h"
#include "service/wgtunnel/driver/os_error.h"

namespace halvex::svc {
namespace {

using sys::toWide;

Error lastError(const std::string& what) { return Error::prefixed(what, tunnel::osError(GetLastError())); }

}  // namespace

Status replaceFile(const std::string& from, const std::string& to) {
    // Write-through makes the call return only after the move has reached the disk.
    if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError("rename " + from + " " + to);
    return {};
}

Result<std::FILE*> openPrivateAppend(const std::string& path) {
    // Sharing deletion lets the log be renamed while another handle is open, and sharing reads
    // lets it be viewed meanwhile. Write sharing is left out, so a second writer is refused.
    HANDLE handle = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError("open " + path);
    // On success the descriptor owns the handle. Until then a failure must close the handle
    // itself; afterwards _close() on the descriptor releases both, and closing the handle too
    // would be a double close.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return Error("open " + path + ": no file descriptor left");
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) {
        _close(fd);
        return Error("open " + path + ": no stream left");
    }
    return file;
}

}  // namespace halvex::svc
