#include "host/bridge/setup_launcher.h"

// <windows.h> must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "host/bridge/utf16_win32.h"

namespace halvex::host {

namespace {

class Win32SetupLauncher final : public SetupLauncher {
public:
    std::optional<std::string> cacheDir() override {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        if (n == 0 || n > MAX_PATH) return std::nullopt;
        std::wstring dir(buf, n);  // ends in a backslash
        return WideToUtf8(dir + L"HalvexUpdate");
    }

    LaunchResult launch(const std::string& path, void* ownerWindow) override {
        std::wstring file = Utf8ToWide(path);
        std::wstring parameters = Utf8ToWide(kSetupParameters);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
        info.hwnd = static_cast<HWND>(ownerWindow);
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            DWORD err = GetLastError();
            Error error("could not start the setup program: " + SystemErrorText(err), err);
            return {err == ERROR_CANCELLED ? LaunchOutcome::Cancelled : LaunchOutcome::Failed, error};
        }
        // The setup runs on its own; nothing waits for it.
        if (info.hProcess) CloseHandle(info.hProcess);
        return {LaunchOutcome::Started, std::nullopt};
    }
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher() { return std::make_shared<Win32SetupLauncher>(); }

}  // namespace halvex::host
