import QtQuick
import QtQuick.Layouts
import Halvex

// A labelled detail of the account card: the label fills the row, the value sits at the end.
RowLayout {
    id: row

    property string label
    default property alias value: valueSlot.data
    readonly property var theme: AppTheme.data

    spacing: 12
    Layout.fillWidth: true
    Layout.topMargin: 14
    Layout.bottomMargin: 14

    Text {
        text: row.label
        color: row.theme.textMuted
        font.pixelSize: row.theme.bodyMedium
        font.weight: Font.Medium
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    Item {
        id: valueSlot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
