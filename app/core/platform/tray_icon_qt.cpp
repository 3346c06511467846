#include "core/platform/tray_icon_qt.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include "core/platform/desktop_notifier.h"

namespace halvex {

QtTrayIcon::QtTrayIcon(QObject* parent)
    : TrayIcon(parent), _icon(std::make_unique<QSystemTrayIcon>()), _menu(std::make_unique<QMenu>()) {
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit leftButtonPressed();
                break;
            case QSystemTrayIcon::Context:
                emit rightButtonPressed();
                break;
            default:
                break;
        }
    });
    connect(_menu.get(), &QMenu::triggered, this, [this](QAction* action) {
        const QString key = action->data().toString();
        if (!key.isEmpty()) emit menuItemClicked(key);
    });
    // Where notifications are the tray icon's balloons (Windows), they come from this icon.
    useTrayIconForNotifications(_icon.get());
}

QtTrayIcon::~QtTrayIcon() { destroy(); }

void QtTrayIcon::setIcon(const QString& path) {
    QImageReader reader(path);
    if (!QFileInfo(path).isFile() || !reader.canRead())
        throw TrayIconError("cannot read an image from " + path.toStdString());
    _icon->setIcon(QIcon(path));
    showIcon();
}

void QtTrayIcon::setToolTip(const QString& text) {
    if (_icon) _icon->setToolTip(text);
}

void QtTrayIcon::setContextMenu(const QList<TrayMenuItem>& items) {
    if (!_menu) return;
    _menu->clear();
    for (const TrayMenuItem& item : items) {
        if (item.kind == TrayMenuItem::Kind::separator) {
            _menu->addSeparator();
            continue;
        }
        QAction* action = _menu->addAction(item.label);
        action->setData(item.key);
        action->setEnabled(item.enabled);
    }
    showIcon();
}

void QtTrayIcon::popUpContextMenu() {
    // The system opens the context menu itself on a right click (and on a host that
    // draws menus itself, it must); opening it again here would show it twice.
}

void QtTrayIcon::destroy() {
    if (_icon) _icon->hide();
    _icon.reset();
    _menu.reset();
}

void QtTrayIcon::showIcon() {
    if (!_icon) return;
    if (_icon->icon().isNull()) _icon->setIcon(QGuiApplication::windowIcon());
    if (!_icon->icon().isNull()) _icon->show();
}

}  // namespace halvex
