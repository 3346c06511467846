import QtQuick
import Halvex

// A labelled switch in a rounded box. The whole row is one control: a click or an
// activation key asks for the opposite of `checked`.
DpadActivatable {
    id: row

    property string text
    property bool checked: false

    signal toggled(bool value)

    // Two lines when a label does not fit on one (a long translation in a narrow column).
    implicitHeight: Math.max(52, label.implicitHeight + 20)
    radius: 12
    label: text
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    onActivated: toggled(!checked)

    Rectangle {
        anchors.fill: parent
        radius: row.radius
        color: row.theme.surfaceVariant
    }
    Text {
        id: label
        objectName: row.objectName + "_label"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        color: row.theme.textPrimary
        font.pixelSize: 15
        font.weight: Font.DemiBold
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }
    AppSwitch {
        id: toggle
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        interactive: false
        theme: row.theme
    }
}
