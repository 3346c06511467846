#pragma once
// The tray-icon plug-in: one icon in the notification area with a tooltip and a
// context menu whose items are found again by their key.

#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>

namespace halvex {

struct TrayMenuItem {
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    QString key;  // reported by menuItemClicked; empty for separators and plain lines
    QString label;
    bool enabled = true;

    static TrayMenuItem separator() { return {Kind::separator, {}, {}, true}; }
    bool operator==(const TrayMenuItem&) const = default;
};

// The icon file could not be used.
class TrayIconError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows the icon from an image file; throws TrayIconError when the file cannot be
    // read as an image.
    virtual void setIcon(const QString& path) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Replaces the whole menu.
    virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
    // Opens the menu at the icon, where the system leaves that to the program.
    virtual void popUpContextMenu() = 0;
    // Removes the icon from the notification area.
    virtual void destroy() = 0;

signals:
    void leftButtonPressed();
    void rightButtonPressed();
    void menuItemClicked(const QString& key);
};

}  // namespace halvex
