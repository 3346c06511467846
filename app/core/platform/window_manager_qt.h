#pragma once
// The window-manager plug-in over a Qt window (the host's QQuickWindow).

#include <QPointer>
#include <QWindow>

#include "core/platform/window_manager.h"

class QQuickWindow;

namespace halvex {

class QtWindowManager final : public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QQuickWindow* window, QObject* parent = nullptr);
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

    QPointer<QQuickWindow> _window;
    bool _preventClose = false;
    bool _firstFrameDrawn = false;
};

}  // namespace halvex
