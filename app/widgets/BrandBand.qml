import QtQuick
import Halvex

// A full-width block in the logo's band colour holding `content`, with the band's
// hairline along its bottom edge.
Rectangle {
    id: band

    property color bandColor
    property color outline: AppTheme.data.outline
    default property alias content: holder.data
    property real topInset: 0

    objectName: "brand_logo_band"
    color: bandColor
    implicitHeight: holder.childrenRect.height + topInset

    Item {
        id: holder
        anchors.fill: parent
        anchors.topMargin: band.topInset
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Colors.hairline(band.bandColor, band.outline)
    }
}
