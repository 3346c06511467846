/*
 * Maps a type's meta-object to the function that supplies its instance. The function is called on
 * every request and its result is not kept, so a replaced source takes effect at the next one.
 */
#include "core/platform/qml_singleton_source.h"

#include <QHash>
#include <QQmlEngine>

namespace halvex {
namespace {

QHash<const QMetaObject*, QmlSingletonSource>& sources() {
    static QHash<const QMetaObject*, QmlSingletonSource> table;
    return table;
}

}  // namespace

void setQmlSingletonSource(const QMetaObject& type, QmlSingletonSource source) {
    if (source)
        sources().insert(&type, std::move(source));
    else
        sources().remove(&type);
}

QObject* qmlSingletonFromSource(const QMetaObject& type) {
    const auto found = sources().constFind(&type);
    QObject* instance = found == sources().constEnd() ? nullptr : (*found)();
    if (!instance) {
        qWarning("[QML] %s used in QML before the app scope exists", type.className());
        return nullptr;
    }
    // Without this the QML engine could claim a parentless object and delete it while C++ still
    // uses it.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

}  // namespace halvex
