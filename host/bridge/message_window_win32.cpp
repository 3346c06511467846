/*
 * Runs a hidden window and its message loop on a thread of its own and passes what arrives to the
 * handler. The constructor blocks until the thread has tried to create the window; the destructor
 * asks it to close, which ends the loop, and joins the thread. The two threads share the window
 * through the atomic `_hwnd`.
 */
#include "host/bridge/message_window_win32.h"

#include <mutex>

namespace halvex::host {

namespace {
constexpr const wchar_t* kClassName = L"HalvexHostMessageWindow";
}

MessageWindow::MessageWindow(Handler handler) : _handler(std::move(handler)) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    _thread = std::thread([this, ready] { run(ready); });
    if (ready) {
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
}

MessageWindow::~MessageWindow() {
    // Posted rather than destroyed here, since DestroyWindow only works on the thread that created
    // the window; DefWindowProcW answers WM_CLOSE by destroying it there.
    if (HWND hwnd = _hwnd.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (_thread.joinable()) _thread.join();
}

void MessageWindow::run(HANDLE ready) {
    static std::once_flag registered;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::call_once(registered, [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MessageWindow::windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kClassName;
        RegisterClassExW(&wc);
    });
    // A hidden overlapped window: unlike a message-only window it receives broadcasts.
    HWND hwnd =
        CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    _hwnd.store(hwnd);
    // Signalled even when the creation failed, or the constructor would wait forever.
    if (ready) SetEvent(ready);
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    _hwnd.store(nullptr);
}

LRESULT CALLBACK MessageWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    // `self` is still null for a message that comes before WM_NCCREATE, such as WM_GETMINMAXINFO.
    if (self && self->_handler) self->_handler(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace halvex::host
