/*
 * Replaces a secret file by filling a sibling .tmp file, flushing it and moving it over the
 * target, so the target is touched in the last step alone. Failing steps hand their Win32 code to
 * winError, which turns it into a UTF-8 message.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "winsvc/keys/secret_file.h"

namespace halvex::keys {
namespace {

// Calls the conversion twice: first for the byte count, then to fill a string of that size. Empty
// input returns early because the API rejects a length of zero.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

Error winError(const std::string& what, DWORD code) {
    wchar_t* buf = nullptr;
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // A code without system text still gives a message, such as "error 1234".
    std::wstring text = len && buf ? std::wstring(buf, len) : L"error " + std::to_wstring(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return Error(what + ": " + narrow(text), static_cast<std::uint32_t>(code));
}

}  // namespace

Status writeSecretFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const std::string tmpName = narrow(tmp.wstring());

    // No sharing while it is written; the security descriptor is inherited from the data
    // folder, which only LocalSystem and Administrators may open.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return winError("could not create " + tmpName, GetLastError());

    // The code arrives as an argument, read before CloseHandle and DeleteFileW can overwrite the
    // thread's last error. The handle shares nothing, so it must be closed before the file can be
    // deleted.
    auto fail = [&](const std::string& what, DWORD code) -> Status {
        CloseHandle(h);
        DeleteFileW(tmp.c_str());
        return winError(what, code);
    };
    std::size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, content.data() + done, chunk, &written, nullptr))
            return fail("could not write " + tmpName, GetLastError());
        done += written;
    }
    if (!FlushFileBuffers(h)) return fail("could not write " + tmpName, GetLastError());
    // An open handle without sharing would make the move fail.
    CloseHandle(h);
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(tmp.c_str());
        return winError("could not rename " + tmpName, code);
    }
    return {};
}

}  // namespace halvex::keys
