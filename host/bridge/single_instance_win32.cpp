#include "host/bridge/message_window_win32.h"
#include "host/bridge/single_instance.h"

namespace halvex::host {

namespace {

constexpr const wchar_t* kMutexName = L"Local\\Halvex.App.SingleInstance";

UINT showWindowMessage() {
    static const UINT id = RegisterWindowMessageW(L"Halvex.ShowWindow");
    return id;
}

// Holds the mutex for the life of the process and hears show requests of later starts.
class Win32SingleInstance final : public SingleInstance {
public:
    Win32SingleInstance(HANDLE mutex, std::function<void()> onShow)
        : _mutex(mutex), _listener([onShow = std::move(onShow)](UINT message, WPARAM, LPARAM) {
              if (message == showWindowMessage() && onShow) onShow();
          }) {}
    ~Win32SingleInstance() override {
        if (_mutex) CloseHandle(_mutex);
    }

private:
    HANDLE _mutex;
    MessageWindow _listener;
};

}  // namespace

Result<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequested, SingleInstanceOptions) {
    InstanceClaim claim;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        // Lets the first instance take the foreground when it answers the broadcast.
        AllowSetForegroundWindow(ASFW_ANY);
        PostMessageW(HWND_BROADCAST, showWindowMessage(), 0, 0);
        CloseHandle(mutex);
        claim.anotherInstanceRuns = true;
        return claim;
    }
    // Without a mutex handle the program still runs, only without the rule.
    claim.instance = std::make_unique<Win32SingleInstance>(mutex, std::move(onShowRequested));
    return claim;
}

}  // namespace halvex::host
