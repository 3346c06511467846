#pragma once
// The tray-icon plug-in over QSystemTrayIcon.
//
// Until an icon file has been set, the application's window icon stands in, so the
// menu stays reachable when the file is missing.

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

#include "core/platform/tray_icon.h"

namespace halvex {

class QtTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject* parent = nullptr);
    ~QtTrayIcon() override;

    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void popUpContextMenu() override;
    void destroy() override;

private:
    void showIcon();

    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
};

}  // namespace halvex
