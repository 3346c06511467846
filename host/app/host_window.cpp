#include "host/app/host_window.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <cstdio>

#include "host/app/app_entry.h"
#include "host/app/channels.h"

namespace halvex::host {

namespace {
constexpr int kOriginX = 10;
constexpr int kOriginY = 10;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void note(const char* line) {
    std::fprintf(stderr, "[Host] %s\n", line);
    std::fflush(stderr);
}
}  // namespace

HostWindow::HostWindow() : _engine(std::make_unique<QQmlEngine>()) {
    // Beside bin/ sits qml/, holding the app library's module.
    _engine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
}

HostWindow::~HostWindow() {
    _ownedWindow.reset();
    _engine.reset();
}

bool HostWindow::create(const QStringList& arguments) {
    RegisterChannels(_channels, [self = QPointer<HostWindow>(this)]() -> void* {
        return self && self->_window ? reinterpret_cast<void*>(self->_window->winId()) : nullptr;
    });

    QObject* root = StartApp(*_engine, _channels, arguments);
    if (!root) return false;
    _window = windowFor(root);
    if (!_window) {
        note("the app's root is neither a window nor an item");
        return false;
    }

    _window->setTitle(QStringLiteral("Halvex"));
    // Qt positions and sizes in device-independent pixels, so the window keeps this
    // logical size on every monitor's scale.
    _window->setGeometry(kOriginX, kOriginY, kWidth, kHeight);
    _titleBarTheme = FollowTitleBarTheme(reinterpret_cast<void*>(_window->winId()));
    // The content is complete before the window appears, so its first frame is the app.
    _window->show();
    note("window shown");
    return true;
}

QQuickWindow* HostWindow::windowFor(QObject* root) {
    if (auto* window = qobject_cast<QQuickWindow*>(root)) return window;
    auto* item = qobject_cast<QQuickItem*>(root);
    if (!item) return nullptr;
    _ownedWindow = std::make_unique<QQuickWindow>();
    QQuickItem* content = _ownedWindow->contentItem();
    item->setParentItem(content);
    item->setSize(content->size());
    QObject::connect(content, &QQuickItem::widthChanged, item,
                     [item, content] { item->setWidth(content->width()); });
    QObject::connect(content, &QQuickItem::heightChanged, item,
                     [item, content] { item->setHeight(content->height()); });
    return _ownedWindow.get();
}

void HostWindow::showForAnotherStart() {
    note("asked to show the window by another start");
    if (!_window) return;
    if (_window->windowState() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->requestActivate();
    BringNativeWindowToFront(reinterpret_cast<void*>(_window->winId()));
}

}  // namespace halvex::host
