import QtQuick
import QtQuick.Window
import Halvex

// Rings its parent while keyboard focus is anywhere inside it. Place it as the parent's
// last child, filling it; it takes no focus and no input of its own.
FocusRing {
    id: highlight

    // The element whose focus is watched; the parent unless set.
    property Item target: parent
    readonly property bool focusInside: Window.activeFocusItem !== null && target !== null
                                        && KeyboardNav.isInside(Window.activeFocusItem, target)

    anchors.fill: target
    show: focusInside && KeyboardNav.active
}
