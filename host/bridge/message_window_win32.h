#pragma once
// A hidden top-level window on a thread of its own, for messages sent to every top-level
// window (registered broadcasts, theme changes) while the UI toolkit owns the real one.

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

namespace halvex::host {

class MessageWindow {
public:
    // `handler` runs on the window's thread for every message it receives.
    using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit MessageWindow(Handler handler);
    ~MessageWindow();  // closes the window and waits for its thread
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void run(HANDLE ready);

    Handler _handler;
    std::atomic<HWND> _hwnd{nullptr};
    std::thread _thread;
};

}  // namespace halvex::host
