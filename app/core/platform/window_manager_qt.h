#pragma once
// The window-manager plug-in over a Qt window (the host's QQuickWindow).

#include <QPointer>
#include <QWindow>

#include <functional>

#include "core/platform/window_manager.h"

class QQuickWindow;

namespace halvex {

// What the host does to its native window that Qt does not; each may be empty where the
// window system needs nothing.
struct NativeWindowTouches {
    // Keep a shown window off the screen until `reveal`, so it is never seen before its
    // content has drawn (it counts as shown and draws meanwhile).
    std::function<void()> cloak;
    std::function<void()> reveal;
    // Restore, show and bring the window to the foreground, beyond what Qt's calls do.
    std::function<void()> bringToFront;
};

class QtWindowManager final : public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QQuickWindow* window, NativeWindowTouches touches = {}, QObject* parent = nullptr);
    ~QtWindowManager() override;

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> applyWhenReady(WindowOptions options) override;
    void show() override;
    void focus() override;
    void hide() override;
    void close() override;
    void setPreventClose(bool on) override { _preventClose = on; }
    bool isPreventClose() const override { return _preventClose; }
    void setTitle(const QString& title) override;
    QString title() const override;
    bool isVisible() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepMinimumSize();
    // Shows the window off the screen until its first frame is drawn.
    void showWithFirstFrame();

    QPointer<QQuickWindow> _window;
    NativeWindowTouches _touches;
    bool _preventClose = false;
    bool _firstFrameDrawn = false;
};

}  // namespace halvex
