#pragma once
// The host's one top-level window and the engine that fills it.

#include <QObject>
#include <QPointer>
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
    // its first content. False when the app or its window could not be created.
    bool create(const QStringList& arguments);

    // Another start of the program asked for the window: restore, show, bring to front.
    void showForAnotherStart();

    QQuickWindow* window() const { return _window; }
    ChannelRegistry& channels() { return _channels; }

private:
    QQuickWindow* windowFor(QObject* root);

    std::unique_ptr<QQmlEngine> _engine;
    ChannelRegistry _channels;
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QQuickWindow> _ownedWindow;
    std::unique_ptr<TitleBarTheme> _titleBarTheme;
};

}  // namespace halvex::host
