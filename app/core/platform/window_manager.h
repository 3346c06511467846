#pragma once
// The window-manager plug-in: the app's one top-level window, as the app may touch it.
//
// The host creates the window and nothing more: the app alone decides its size, place,
// title and when it shows, through this interface, and hears its events through the
// signals. With prevent-close on, closing the window (title-bar button, Alt+F4) only
// emits closeRequested and the window stays; `close` with prevent-close off really
// closes it.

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
    // (its content has drawn its first frame). Unless the window starts hidden, the
    // window draws that frame now, kept off the screen where the system allows it until
    // `show`; a hidden one draws it on its first `show`.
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
    // tray until show() is called); set by the app before applyWhenReady.
    void setStartsHidden(bool hidden) { _startsHidden = hidden; }
    bool startsHidden() const { return _startsHidden; }
    // The host passes on a request to bring the window back (another start of the
    // program); the app decides what to do with it (showRequested).
    void requestShow() { emit showRequested(); }

signals:
    // The user asked to close the window while prevent-close is on.
    void closeRequested();
    // The window became the active (focused) window, or stopped being it.
    void activeChanged(bool active);
    // The window was shown or hidden.
    void visibleChanged(bool visible);
    // Someone outside the app (another start of the program) asked to see the window.
    void showRequested();

private:
    bool _startsHidden = false;
};

}  // namespace halvex
