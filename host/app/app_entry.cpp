#include "host/app/app_entry.h"

#include <QQmlComponent>

#include <cstdio>

namespace halvex::host {

QObject* StartApp(QQmlEngine& engine, ChannelRegistry& channels, const QStringList& arguments) {
    Q_UNUSED(channels);
    Q_UNUSED(arguments);
    QQmlComponent component(&engine);
    component.setData("import Halvex\nMain {}\n", QUrl(QStringLiteral("halvex:app-entry")));
    QObject* root = component.create();
    if (!root) {
        for (const QQmlError& e : component.errors()) std::fprintf(stderr, "[Host] %s\n", qPrintable(e.toString()));
        return nullptr;
    }
    root->setParent(&engine);
    return root;
}

}  // namespace halvex::host
