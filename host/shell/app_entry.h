#pragma once
// The seam between the host and the app library: the host hands over its engine, its
// channels, its window and tray plug-ins and the command line, and gets back the app's
// root item for its window.

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <memory>

#include "core/platform/method_channel.h"

namespace halvex {
class TrayIcon;
class WindowManager;
}  // namespace halvex

namespace halvex::host {

// The app's frame, or null with the reasons printed when the app could not start.
QCoro::Task<QQuickItem*> StartApp(QQmlEngine& engine, ChannelRegistry& channels, QStringList arguments,
                                  std::shared_ptr<WindowManager> window, std::shared_ptr<TrayIcon> tray);

}  // namespace halvex::host
