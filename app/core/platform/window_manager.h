#pragma once
// The window-manager plug-in: the app's one top-level window, as the app may touch it.
//
// The host creates the window and shows it with its first drawn frame, unless the app
// asked during its start-up that it start hidden; the app sizes, titles, shows, focuses
// and hides it through this interface and hears its events through the signals. With prevent-close on, closing the window (title-bar button,
// Alt+F4) only emits closeRequested and the window stays; `close` with prevent-close
// off really closes it.

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>

namespace halvex {

struct WindowOptions {
    QSize size;         // logical pixels
    bool center = false;
    QSize minimumSize;  // logical pixels; the window refuses to become smaller
    QString title;
};

class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes once the plug-in can take requests.
    virtual QCoro::Task<void> ensureInitialized() = 0;
    // Applies `options` at once and completes when the window is ready to be shown
    // (its content has drawn its first frame).
    virtual QCoro::Task<void> applyWhenReady(WindowOptions options) = 0;

    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    // Closes the window for good, unless prevent-close is on.
    virtual void close() = 0;
    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;
    virtual bool isVisible() const = 0;
    // Whether the window stays hidden when the app has started (the app then lives in the
    // tray until show() is called); set by the app during its start-up, read by the host.
    void setStartsHidden(bool hidden) { _startsHidden = hidden; }
    bool startsHidden() const { return _startsHidden; }

signals:
    // The user asked to close the window while prevent-close is on.
    void closeRequested();
    // The window became the active (focused) window, or stopped being it.
    void activeChanged(bool active);
    // The window was shown or hidden.
    void visibleChanged(bool visible);

private:
    bool _startsHidden = false;
};

}  // namespace halvex
