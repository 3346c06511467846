import QtQuick
import Halvex

// The keyboard focus ring drawn over an element: a 3.5-pixel band of the page's ink with a
// 1.5-pixel band of the page background just inside it, so it reads on any content.
Item {
    id: ring

    property bool show: false
    property real radius: 0
    property var theme: AppTheme.data

    visible: show
    z: 1000

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: ring.radius
        border.width: 3.5
        border.color: ring.theme.onBackground
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 3.5
        color: "transparent"
        radius: Math.max(ring.radius - 3.5, 0)
        border.width: 1.5
        border.color: ring.theme.background
    }
}
