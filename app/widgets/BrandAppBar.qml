import QtQuick
import Halvex

// The branded top bar, 56 pixels high: the brand centred on the page background, or on
// a band of colour when the logo would be hard to see there. `actions` sit at the end.
Rectangle {
    id: bar

    property var theme: AppTheme.data
    default property alias actions: actionRow.data
    readonly property color background: theme.topBarBackground.a > 0 ? theme.topBarBackground : theme.background
    readonly property color ink: band.exists ? band.ink : theme.textPrimary

    LogoBand {
        id: band
        background: bar.background
    }

    implicitHeight: 56
    color: band.exists ? band.color : background

    BrandTitle {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * (actionRow.width + 16))
        color: bar.ink
        theme: bar.theme
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: band.hairline(bar.theme.outline)
    }
}
