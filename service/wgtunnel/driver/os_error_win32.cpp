/*
 * Fetches the text of an error number from Windows, in US English if installed, and hands it on as
 * trimmed UTF-8. If the system has no text, a generic one with the number takes its place.
 */
#include <windows.h>

#include "sys/win32_text.h"
#include "service/wgtunnel/driver/os_error.h"

namespace halvex::tunnel {

std::string osErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through this
    // argument, hence the cast of a pointer to the pointer. IGNORE_INSERTS leaves placeholders
    // such as %1 as they are, because no arguments are passed for them.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)  // no English text installed: any language the system has
        length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return "Windows error " + std::to_string(code);

    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
        --length;
    std::string text = sys::toUtf8(std::wstring(buffer, length));
    // The text has been copied by now; the system's buffer must go back through LocalFree.
    LocalFree(buffer);
    return text.empty() ? "Windows error " + std::to_string(code) : text;
}

}  // namespace halvex::tunnel
