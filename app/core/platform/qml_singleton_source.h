#pragma once
// Where the instance of a QML singleton that the app owns comes from.
//
// QML makes a singleton through its type's static `create` and passes nothing the app
// chose, so a type whose instance belongs to the composition root cannot build it
// itself. The root (providers/) names, per type, a function that hands out the instance
// in force; the type's `create` asks for it here. C++ keeps the ownership.
//
// Everything here runs on the UI thread.

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace halvex {

using QmlSingletonSource = std::function<QObject*()>;

// Sets (or with an empty function, clears) the source of `type`'s instance.
void setQmlSingletonSource(const QMetaObject& type, QmlSingletonSource source);

// The instance of `type` its source hands out, owned by C++; null, with a warning, when
// the root has named no source or the source has none.
QObject* qmlSingletonFromSource(const QMetaObject& type);

template <typename T>
T* qmlSingletonFromSource() {
    return static_cast<T*>(qmlSingletonFromSource(T::staticMetaObject));
}

}  // namespace halvex
