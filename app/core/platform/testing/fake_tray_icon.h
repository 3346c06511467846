/*
 * Stands in for the tray in tests: calls from the app are recorded in public fields, and the click
 * helpers emit the signals a user would cause. The fail flags make setIcon or destroy throw before
 * anything is recorded.
 */
#pragma once
// A tray icon that keeps what the app set; tests click it by hand.

#include "core/platform/tray_icon.h"

namespace halvex::testing {

class FakeTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    void setIcon(const QString& path) override {
        if (failIcon) throw TrayIconError("cannot read an image from " + path.toStdString());
        iconPath = path;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setContextMenu(const QList<TrayMenuItem>& items) override { menu = items; }
    void popUpContextMenu() override { ++menuPopUps; }
    void destroy() override {
        if (failDestroy) throw TrayIconError("the icon could not be removed");
        destroyed = true;
    }

    // The user's side.
    void click() { emit leftButtonPressed(); }
    // Only emits; menuPopUps rises when the app answers by calling popUpContextMenu().
    void rightClick() { emit rightButtonPressed(); }
    // The key is not checked against the menu.
    void choose(const QString& key) { emit menuItemClicked(key); }

    bool failIcon = false;
    bool failDestroy = false;
    QString iconPath;
    QString toolTip;
    QList<TrayMenuItem> menu;
    int menuPopUps = 0;
    bool destroyed = false;
};

}  // namespace halvex::testing
