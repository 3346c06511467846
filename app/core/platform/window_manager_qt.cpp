/*
 * Drives one QQuickWindow for the app and turns its Qt signals and close events into the
 * WindowManager signals. The window is held by a QPointer, so calls made after it has been
 * destroyed do nothing or return an empty result. At the start applyWhenReady sets size, place and
 * title, then waits for the first frame; a visible start goes through showWithFirstFrame, which
 * cloaks the window until that frame is drawn.
 */
#include "core/platform/window_manager_qt.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include "core/platform/async.h"

namespace halvex {

QtWindowManager::QtWindowManager(QQuickWindow* window, NativeWindowTouches touches, QObject* parent)
    : WindowManager(parent), _window(window), _touches(std::move(touches)) {
    // As an event filter this object sees a Close event before the window does, which is what
    // makes prevent-close possible.
    window->installEventFilter(this);
    connect(window, &QWindow::activeChanged, this, [this] { emit activeChanged(_window->isActive()); });
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) { emit visibleChanged(visible); });
    connect(window, &QQuickWindow::frameSwapped, this, [this] { _firstFrameDrawn = true; });
    // Not every window system holds a window to its minimum size (an offscreen one
    // does not, a tiling manager may not), so the size is held here as well.
    connect(window, &QWindow::widthChanged, this, &QtWindowManager::keepMinimumSize);
    connect(window, &QWindow::heightChanged, this, &QtWindowManager::keepMinimumSize);
}

QtWindowManager::~QtWindowManager() {
    if (_window) _window->removeEventFilter(this);
}

QCoro::Task<void> QtWindowManager::ensureInitialized() { co_return; }

QCoro::Task<void> QtWindowManager::applyWhenReady(WindowOptions options) {
    QPointer<QtWindowManager> self = this;
    if (!_window) co_return;
    _window->setMinimumSize(options.minimumSize);
    // Each side takes the larger value: a size of 800x600 with a minimum of 900x500 gives 900x600.
    _window->resize(options.size.expandedTo(options.minimumSize));
    if (options.center) {
        QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), _window->size());
            frame.moveCenter(screen->availableGeometry().center());
            _window->setPosition(frame.topLeft());
        }
    }
    _window->setTitle(options.title);
    // The frame awaited below has already been drawn, and an idle window may not draw another, so
    // waiting could last indefinitely.
    if (_firstFrameDrawn) co_return;
    if (!startsHidden()) showWithFirstFrame();
    co_await waitForSignal(_window.data(), &QQuickWindow::frameSwapped, Millis(-1));
}

void QtWindowManager::showWithFirstFrame() {
    // The cloak has to come before show, or the window could be seen while it is still empty.
    if (_touches.cloak) _touches.cloak();
    // Frames are drawn on the render thread and announced through queued calls, so a
    // second one may already be on its way when the first disconnects.
    auto revealed = std::make_shared<bool>(false);
    connect(_window.data(), &QQuickWindow::frameSwapped, this, [this, revealed] {
        if (*revealed) return;
        *revealed = true;
        if (_touches.reveal) _touches.reveal();
        qInfo().noquote() << "[Host] window shown with its first frame";
    });
    _window->show();
}

void QtWindowManager::show() {
    if (!_window) return;
    // Only the minimized bit is cleared, so a window that was also maximized comes back maximized.
    if (_window->windowState() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
}

void QtWindowManager::focus() {
    if (!_window) return;
    _window->raise();
    _window->requestActivate();
    if (_touches.bringToFront) _touches.bringToFront();
}

void QtWindowManager::hide() {
    if (_window) _window->hide();
}

void QtWindowManager::close() {
    // This sends a Close event through eventFilter, so with prevent-close on it ends in
    // closeRequested and the window stays.
    if (_window) _window->close();
}

void QtWindowManager::setTitle(const QString& title) {
    if (_window) _window->setTitle(title);
}

QString QtWindowManager::title() const { return _window ? _window->title() : QString(); }

bool QtWindowManager::isVisible() const { return _window && _window->isVisible(); }

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Close && _preventClose) {
        // Ignoring the event refuses the close, and returning true keeps it from reaching the
        // window at all.
        event->ignore();
        emit closeRequested();
        return true;
    }
    return false;
}

void QtWindowManager::keepMinimumSize() {
    if (!_window) return;
    const QSize size = _window->size();
    const QSize held = size.expandedTo(_window->minimumSize());
    // The resize brings this method back through widthChanged or heightChanged; once the size
    // meets the minimum, held equals size and the loop ends.
    if (held != size) _window->resize(held);
}

}  // namespace halvex
