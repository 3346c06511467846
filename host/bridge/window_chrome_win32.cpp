/*
 * Drives the console, COM, title bar and window calls through Win32 and DWM. The title bar theme
 * is applied once at the start and again on each theme message that the MessageWindow passes on.
 * The COM object gives back its initialisation when destroyed, and the window functions ignore a
 * null handle.
 */
#include "host/bridge/window_chrome.h"

// <windows.h> must come before the other system headers.
// clang-format off
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
// clang-format on

#include <cstdio>
#include <cwchar>

#include "host/bridge/message_window_win32.h"
#include "host/bridge/win32_compat.h"

namespace halvex::host {

namespace {

// True with the value when the user's app theme setting could be read.
bool readAppsUseLightTheme(DWORD& value) {
    // On input, size tells RegGetValueW the capacity of the buffer; a value that is not a DWORD
    // makes the read fail.
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

void applyTitleBarTheme(HWND window) {
    DWORD light = 1;
    // When the setting can't be read, the title bar keeps its present look.
    if (!window || !readAppsUseLightTheme(light)) return;
    // The setting speaks of light and the attribute of dark, so 0 becomes TRUE.
    BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

// lParam is read as text only for WM_SETTINGCHANGE and only when non-null, since other messages
// carry other data there.
bool isThemeChange(UINT message, LPARAM lParam) {
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED) return true;
    // Switching between light and dark apps announces "ImmersiveColorSet".
    return message == WM_SETTINGCHANGE && lParam &&
           std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0;
}

class Win32TitleBarTheme final : public TitleBarTheme {
public:
    // The callback captures the window handle by value rather than this, so it does not depend on
    // the state of the object around it.
    explicit Win32TitleBarTheme(HWND window)
        : _window(window), _watcher([window](UINT message, WPARAM, LPARAM lParam) {
              if (isThemeChange(message, lParam)) applyTitleBarTheme(window);
          }) {
        applyTitleBarTheme(_window);
    }

private:
    HWND _window;
    MessageWindow _watcher;
};

class Win32ComApartment final : public ComApartment {
public:
    // CoUninitialize acts on the calling thread, so this object must be destroyed on the thread
    // that entered the apartment.
    ~Win32ComApartment() override { CoUninitialize(); }
};

void setCloaked(HWND window, BOOL cloaked) {
    if (window) DwmSetWindowAttribute(window, DWMWA_CLOAK, &cloaked, sizeof cloaked);
}

}  // namespace

std::unique_ptr<ComApartment> EnterComApartment() {
    // S_FALSE (already initialised the same way) also takes a reference to release.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result)) {
        std::fprintf(stderr, "[Host] COM could not be initialised on the UI thread (0x%08lX)\n",
                     static_cast<unsigned long>(result));
        return nullptr;
    }
    return std::make_unique<Win32ComApartment>();
}

void CloakNativeWindow(void* nativeWindow) { setCloaked(static_cast<HWND>(nativeWindow), TRUE); }

void RevealNativeWindow(void* nativeWindow) { setCloaked(static_cast<HWND>(nativeWindow), FALSE); }

void AttachParentConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS) || (IsDebuggerPresent() && AllocConsole())) {
        // CONOUT$ names the attached console's output; the C streams must be reopened on it to
        // write there.
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}

std::unique_ptr<TitleBarTheme> FollowTitleBarTheme(void* nativeWindow) {
    return std::make_unique<Win32TitleBarTheme>(static_cast<HWND>(nativeWindow));
}

void BringNativeWindowToFront(void* nativeWindow) {
    HWND window = static_cast<HWND>(nativeWindow);
    if (!window) return;
    // Restoring comes first, because SW_SHOW alone leaves a minimised window minimised.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

}  // namespace halvex::host
