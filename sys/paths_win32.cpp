/*
 * Finds the Windows paths through system calls in UTF-16 and hands them out as UTF-8. installDir
 * takes the wide executable path, resolves links through resolvedPath and falls back to the
 * unresolved path when that fails. The helpers report failure as an empty string, and joined paths
 * go through cleanWindowsPath.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "sys/paths.h"
#include "sys/win32_text.h"

namespace halvex::sys {
namespace {

std::string folderOf(const std::string& path) {
    auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    // The separator is kept for the cleaning, so "C:\x.exe" gives "C:\" and not the drive-relative
    // "C:"; "C:\a\x.exe" still gives "C:\a".
    return cleanWindowsPath(path.substr(0, separator + 1));
}

// The final path of a file with links resolved; empty on failure.
std::string resolvedPath(const std::wstring& path) {
    // Access 0 asks for no right to read or write the content, which is enough to query the path.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (n == 0 || n >= buffer.size()) return {};
    // The UNC form is tested first because it also begins with the shorter prefix; cutting only
    // that would leave "UNC\server\share".
    std::wstring result(buffer.data(), n);
    // "\\?\C:\..." -> "C:\...", "\\?\UNC\server\share" -> "\\server\share".
    if (result.rfind(L"\\\\?\\UNC\\", 0) == 0)
        result = L"\\\\" + result.substr(8);
    else if (result.rfind(L"\\\\?\\", 0) == 0)
        result = result.substr(4);
    return toUtf8(result);
}

std::wstring executablePathWide() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // GetModuleFileNameW returns the buffer's size when it had to cut the path, so a cut path
    // counts as unknown.
    if (n == 0 || n >= buffer.size()) return {};
    return std::wstring(buffer.data(), n);
}

}  // namespace

std::string executablePath() { return toUtf8(executablePathWide()); }

std::string installDir() {
    std::wstring exe = executablePathWide();
    if (exe.empty()) return {};
    std::string resolved = resolvedPath(exe);
    return folderOf(resolved.empty() ? toUtf8(exe) : resolved);
}

std::string dataDir() {
    std::string programData;
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder)
        programData = toUtf8(folder);
    // The folder's memory must be freed whether the call succeeded or not; a null pointer is
    // accepted.
    CoTaskMemFree(folder);
    if (programData.empty()) programData = "C:\\ProgramData";
    return joinPath(programData, "Halvex");
}

std::string confPath() { return joinPath(dataDir(), "Halvex.conf"); }

std::string pipePath() { return "\\\\.\\pipe\\Halvex.service"; }

std::string pipeGroup() { return {}; }

std::string hostProgramName() { return "halvex.exe"; }

std::string joinPath(const std::string& dir, const std::string& name) {
    return cleanWindowsPath(dir.empty() ? name : dir + "\\" + name);
}

std::string cleanPath(const std::string& path) { return cleanWindowsPath(path); }

}  // namespace halvex::sys
