/*
 * Asks Windows for the running program's path and cuts it to the folder or extends it to the
 * service program, all in UTF-16, converting only the finished result to UTF-8.
 */
#include "host/bridge/program_path.h"
#include "host/bridge/program_path_win32.h"
#include "host/bridge/utf16_win32.h"

namespace halvex::host {

std::wstring RunningProgramPathWide() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A path that fits returns its length without the null, which is below the buffer size; a
        // truncated one returns the full size, so the buffer grows from 260 to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {
std::wstring programDirectoryWide() {
    const std::wstring path = RunningProgramPathWide();
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}
}  // namespace

std::string ProgramDirectory() { return WideToUtf8(programDirectoryWide()); }

std::string DefaultServiceProgramPath() {
    std::wstring dir = programDirectoryWide();
    return dir.empty() ? std::string() : WideToUtf8(dir + L"\\halvex-service.exe");
}

}  // namespace halvex::host
