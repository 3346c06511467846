#pragma once
// The seam between the host and the app library: the host hands over its engine, its
// channels and the command line, and gets back the app's root object.
//
// Until the app library has an entry function of its own, the app's module page `Main`
// is created here; switching to that function is the one change this file needs.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include "core/platform/method_channel.h"

namespace halvex::host {

// The app's root object (a window, or an item the host puts into its window), or null
// with the reasons printed when the app could not be created.
QObject* StartApp(QQmlEngine& engine, ChannelRegistry& channels, const QStringList& arguments);

}  // namespace halvex::host
