#pragma once
// App-wide holders: QObjects owned by C++ that QML only borrows.
//
// Discarding a holder calls its `dispose()` when it has one and then deletes it from the
// event loop, so a holder is never deleted inside its own signal.

#include <QObject>
#include <QQmlEngine>

#include <memory>
#include <utility>

namespace halvex {

// Creates a QObject holder owned by C++; see the top of this file.
template <typename T, typename... Args>
std::shared_ptr<T> makeHolder(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return std::shared_ptr<T>(object, [](T* p) {
        if constexpr (requires { p->dispose(); }) p->dispose();
        p->deleteLater();
    });
}

}  // namespace halvex
