#include "host/bridge/setup_launcher.h"

// <windows.h> must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <memory>
#include <utility>

#include "host/bridge/utf16_win32.h"

namespace halvex::host {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Opens the file so that nobody can change, rename or delete it while the handle is open
// (others may still read and execute it), so the program that starts is the one whose
// signature was checked.
HANDLE HoldUnchanged(const std::wstring& file) {
    return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Win32SetupLauncher final : public SetupLauncher {
public:
    explicit Win32SetupLauncher(std::shared_ptr<CodeSignature> signatures)
        : _signatures(std::move(signatures)) {}

    std::optional<std::string> cacheDir() override {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        if (n == 0 || n > MAX_PATH) return std::nullopt;
        std::wstring dir(buf, n);  // ends in a backslash
        return WideToUtf8(dir + L"HalvexUpdate");
    }

    LaunchResult launch(const std::string& path, void* ownerWindow) override {
        std::wstring file = Utf8ToWide(path);
        HANDLE opened = HoldUnchanged(file);
        if (opened == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            return {LaunchOutcome::Failed,
                    Error("could not open the setup program: " + SystemErrorText(err), err)};
        }
        UniqueHandle held(opened);
        if (auto denied = CheckSetupSignature(*_signatures, path)) return {LaunchOutcome::Failed, *denied};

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

private:
    std::shared_ptr<CodeSignature> _signatures;
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher(std::shared_ptr<CodeSignature> signatures) {
    return std::make_shared<Win32SetupLauncher>(std::move(signatures));
}

}  // namespace halvex::host
