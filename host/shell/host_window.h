#pragma once
// The host's one top-level window and the engine that fills it. The host only creates
// the window: its size, place, title and when it shows are the app's to decide, through
// the window-manager plug-in handed to it.

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <memory>

#include "core/platform/method_channel.h"
#include "host/bridge/window_chrome.h"

namespace halvex {
class WindowManager;
}  // namespace halvex

namespace halvex::host {

class HostWindow : public QObject {
public:
    HostWindow();
    ~HostWindow() override;

    // Creates the native window, registers the channels, starts the app with `arguments`
    // and puts its frame in the window. False when the app could not be started.
    QCoro::Task<bool> create(QStringList arguments);

    // Another start of the program asked for the window: passed on to the app.
    void showForAnotherStart();

    QQuickWindow* window() const { return _window.get(); }
    ChannelRegistry& channels() { return _channels; }

private:
    ChannelRegistry _channels;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;  // after the engine: goes first, with the app's frame
    std::unique_ptr<TitleBarTheme> _titleBarTheme;
    std::shared_ptr<WindowManager> _windowManager;  // shared with the app
};

}  // namespace halvex::host
