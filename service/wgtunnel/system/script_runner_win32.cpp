// Script commands through cmd.exe from the system folder, hidden, output into one pipe.

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/system/output_lines.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

// The service's environment plus WIREGUARD_TUNNEL_NAME, as a block of zero-terminated
// entries ending with an empty one.
std::wstring environmentWith(const std::string& tunnelName) {
    std::wstring block;
    const std::wstring variable = L"WIREGUARD_TUNNEL_NAME=";
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // Each step skips an entry and its terminator: from "A=1" the pointer moves 4 characters
        // to the next entry, and the empty entry ends the loop. An inherited WIREGUARD_TUNNEL_NAME
        // is left out so that the one appended below is not a duplicate.
        for (const wchar_t* entry = env; *entry; entry += wcslen(entry) + 1)
            if (std::wstring_view(entry).substr(0, variable.size()) != variable) block.append(entry).push_back(L'\0');
        FreeEnvironmentStringsW(env);
    }
    block.append(variable + sys::toWide(tunnelName)).push_back(L'\0');
    // The second zero in a row is the empty entry that ends the block.
    block.push_back(L'\0');
    return block;
}

// Runs on the reader thread. ReadFile fails once the last write handle is closed and the pipe is
// empty, which is the normal end. Chunks can break in the middle of a line, so the splitting is
// left to OutputLines.
void readLines(HANDLE pipe, const std::function<void(const std::string&)>& output) {
    OutputLines lines(output);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) lines.add(buffer, n);
    lines.finish();
}

class CmdScriptRunner final : public ScriptRunner {
public:
    Result<int> run(const std::string& command, const std::string& tunnelName,
                    const std::function<void(const std::string&)>& output) override {
        wchar_t system[MAX_PATH];
        UINT length = GetSystemDirectoryW(system, MAX_PATH);
        // The call returns 0 on failure and the needed size when the buffer is too small, so both
        // cases are rejected.
        if (length == 0 || length >= MAX_PATH) return sys::lastWin32Error("unable to find the system folder");
        std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
        // Kept in a named, writable string because CreateProcessW may modify its command line
        // buffer.
        std::wstring commandLine = L"cmd /c " + sys::toWide(command);

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) return sys::lastWin32Error("unable to open NUL");
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
            Error err = sys::lastWin32Error("unable to create a pipe");
            CloseHandle(nul);
            return err;
        }
        // Both pipe ends were created inheritable, but the child needs only the write end. With a
        // read end of its own, it would not see a broken pipe after the service closes this one.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = nul;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        std::wstring environment = environmentWith(tunnelName);
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessW(cmd.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                                      &startup, &process);
        // Saved at once, since the CloseHandle calls below can overwrite it.
        DWORD startError = GetLastError();
        // The service's own write end must go, or the reader would never see the end of the pipe
        // and join() below would hang.
        CloseHandle(writeEnd);
        CloseHandle(nul);
        if (!started) {
            CloseHandle(readEnd);
            return sys::win32Error("unable to start cmd.exe", startError);
        }
        CloseHandle(process.hThread);

        // Reads while the process runs. If reading began only after the wait, a command that fills
        // the pipe would block on its write and never exit.
        std::thread reader([&] { readLines(readEnd, output); });
        DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
        DWORD waitError = GetLastError();
        DWORD status = 0;
        BOOL haveStatus = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &status);
        reader.join();  // the output is complete once every writer has closed the pipe
        CloseHandle(readEnd);
        CloseHandle(process.hProcess);
        if (!haveStatus) return sys::win32Error("unable to wait for cmd.exe", waited == WAIT_FAILED ? waitError : GetLastError());
        // Codes above 0x7FFFFFFF come out negative: 0xC0000005 becomes -1073741819.
        return static_cast<int>(status);
    }
};

}  // namespace

std::unique_ptr<ScriptRunner> makeCmdScriptRunner() { return std::make_unique<CmdScriptRunner>(); }

}  // namespace halvex::tunnel
