/*
 * Implements toNfc with the Windows API: UTF-8 is widened to UTF-16, normalised to form C and
 * converted back. Each step asks for a size first and then fills a buffer of that size.
 */
#include <windows.h>

#include <string>

#include "service/wgtunnel/adapter/unicode_nfc.h"

namespace halvex::adapter {
namespace {
Error failure() {
    // Read before anything else can overwrite it, so failure() must directly follow the call that
    // failed.
    const DWORD code = GetLastError();
    return Error("Unable to normalise text: Windows error " + std::to_string(code), code);
}
}  // namespace

Result<std::string> toNfc(std::string_view utf8) {
    // The conversion calls treat a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return std::string();

    // The flag makes malformed UTF-8 fail here instead of being replaced.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (wideLength <= 0) return failure();
    std::wstring wide(std::size_t(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), wideLength);

    // The first size is an estimate; the call tells how much more it needs.
    int estimate = NormalizeString(NormalizationC, wide.data(), wideLength, nullptr, 0);
    if (estimate <= 0) return failure();
    std::wstring normalised;
    bool done = false;
    for (int attempt = 0; attempt < 10 && !done; ++attempt) {
        normalised.assign(std::size_t(estimate), L'\0');
        const int n = NormalizeString(NormalizationC, wide.data(), wideLength, normalised.data(), estimate);
        if (n > 0) {
            normalised.resize(std::size_t(n));
            done = true;
            continue;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return failure();
        // On a short buffer n is the negated new estimate: -40 after a try with 30 gives 40. If
        // that is no larger, the size doubles, so each retry has more room.
        estimate = -n > estimate ? -n : estimate * 2;
    }
    if (!done) return Error("Unable to normalise text: the result keeps growing");

    const int length = WideCharToMultiByte(CP_UTF8, 0, normalised.data(), int(normalised.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return failure();
    std::string out(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, normalised.data(), int(normalised.size()), out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace halvex::adapter
