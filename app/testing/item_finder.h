#pragma once
// Finds an item of a scene by objectName, for tests. Walks the visual tree: items made
// by a Repeater or a view are not QObject children of the item that shows them.

#include <QQuickItem>

namespace halvex::test {

inline QQuickItem* findItem(QQuickItem* root, const char* objectName) {
    if (!root) return nullptr;
    if (root->objectName() == QLatin1String(objectName)) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, objectName)) return found;
    return nullptr;
}

}  // namespace halvex::test
