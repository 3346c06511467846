#include "host/shell/host_window.h"

#include <QDebug>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickItem>
#include <cstdio>

#include "core/platform/tray_icon_qt.h"
#include "core/platform/window_manager_qt.h"
#include "host/shell/app_entry.h"
#include "host/shell/channels.h"

namespace halvex::host {

namespace {
// Where the keyboard focus goes, for tests that drive the window by keys alone
// (QT_LOGGING_RULES="halvex.focus.debug=true"); off by default.
Q_LOGGING_CATEGORY(focusLog, "halvex.focus", QtInfoMsg)

// Through Qt's log, so the line also reaches the app log file.
void note(const char* line) { qInfo().noquote() << "[Host]" << line; }

// The focused item's name: its own objectName or that of the nearest named item around it
// (the focus often sits on an unnamed part of a control).
QString focusName(const QQuickItem* item) {
    for (const QQuickItem* named = item; named; named = named->parentItem())
        if (!named->objectName().isEmpty()) return named->objectName();
    return item ? QString::fromLatin1(item->metaObject()->className()) : QStringLiteral("nothing");
}

void logFocusChanges(QQuickWindow& window) {
    if (!focusLog().isDebugEnabled()) return;
    QObject::connect(&window, &QQuickWindow::activeFocusItemChanged, &window, [&window] {
        qCDebug(focusLog).noquote() << "[Focus]" << focusName(window.activeFocusItem());
    });
}

void* nativeHandle(QWindow* window) { return reinterpret_cast<void*>(window->winId()); }

// Keeps `item` the size of the window's content.
void fillContent(QQuickWindow& window, QQuickItem& item) {
    QQuickItem* content = window.contentItem();
    item.setParentItem(content);
    item.setParent(content);  // deleted with the window
    item.setSize(content->size());
    QObject::connect(content, &QQuickItem::widthChanged, &item, [&item, content] { item.setWidth(content->width()); });
    QObject::connect(content, &QQuickItem::heightChanged, &item,
                     [&item, content] { item.setHeight(content->height()); });
}
}  // namespace

HostWindow::HostWindow() : _engine(std::make_unique<QQmlEngine>()), _window(std::make_unique<QQuickWindow>()) {
    // The app library's module: in qml/ beside the program where it is installed (the
    // Windows folder), or beside bin/ in a build tree.
    const QString programDir = QCoreApplication::applicationDirPath();
    _engine->addImportPath(programDir + QStringLiteral("/../qml"));
    _engine->addImportPath(programDir + QStringLiteral("/qml"));
    logFocusChanges(*_window);
}

HostWindow::~HostWindow() {
    _window.reset();
    _engine.reset();
}

QCoro::Task<bool> HostWindow::create(QStringList arguments) {
    // Everything below asks for the native window, and Qt hands out a null one (and
    // crashes on its use) when the system refused to create it.
    _window->create();
    if (!_window->handle()) {
        qCritical().noquote() << "[Host] the window could not be created (the system refused it); ending";
        co_return false;
    }
    QPointer<HostWindow> self = this;
    RegisterChannels(_channels, [self]() -> void* {
        return self && self->_window ? nativeHandle(self->_window.get()) : nullptr;
    });
    _titleBarTheme = FollowTitleBarTheme(nativeHandle(_window.get()));

    void* handle = nativeHandle(_window.get());
    _windowManager = std::make_shared<QtWindowManager>(
        _window.get(), NativeWindowTouches{[handle] { CloakNativeWindow(handle); },
                                           [handle] { RevealNativeWindow(handle); },
                                           [handle] { BringNativeWindowToFront(handle); }});
    QQuickItem* frame =
        co_await StartApp(*_engine, _channels, std::move(arguments), _windowManager, std::make_shared<QtTrayIcon>());
    if (!self) co_return false;
    if (!frame) co_return false;
    fillContent(*_window, *frame);
    co_return true;
}

void HostWindow::showForAnotherStart() {
    note("asked to show the window by another start");
    if (_windowManager) _windowManager->requestShow();
}

}  // namespace halvex::host
