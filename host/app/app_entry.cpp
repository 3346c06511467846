#include "host/app/app_entry.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <cstdio>

namespace halvex::host {

QObject* StartApp(QQmlEngine& engine, ChannelRegistry& channels, const QStringList& arguments) {
    Q_UNUSED(channels);
    Q_UNUSED(arguments);
    QQmlComponent component(&engine);
    // A local base URL keeps loading synchronous: the module comes from the import path.
    component.setData("import Halvex\nMain {}\n", QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                                      QStringLiteral("/app-entry.qml")));
    QObject* root = component.create();
    if (!root) {
        for (const QQmlError& e : component.errors())
            std::fprintf(stderr, "[Host] %s\n", qPrintable(e.toString()));
        return nullptr;
    }
    root->setParent(&engine);
    return root;
}

}  // namespace halvex::host
