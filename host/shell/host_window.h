#pragma once
// The host's one top-level window and the engine that fills it.

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <memory>

#include "core/platform/method_channel.h"
#include "host/bridge/window_chrome.h"

namespace halvex::host {

class HostWindow : public QObject {
public:
    HostWindow();
    ~HostWindow() override;

    // Registers the channels, starts the app with `arguments` and shows the window with
    // the app's first drawn frame. False when the app could not be started.
    QCoro::Task<bool> create(QStringList arguments);

    // Another start of the program asked for the window: restore, show, bring to front.
    void showForAnotherStart();

    QQuickWindow* window() const { return _window.get(); }
    ChannelRegistry& channels() { return _channels; }

private:
    void showWithFirstFrame();

    ChannelRegistry _channels;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;  // after the engine: goes first, with the app's frame
    std::unique_ptr<TitleBarTheme> _titleBarTheme;
};

}  // namespace halvex::host
