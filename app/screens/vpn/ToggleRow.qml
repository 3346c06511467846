import QtQuick
import Halvex

// A labelled switch in a rounded box. The whole row is one control: a click or an
// activation key asks for the opposite of `checked`.
DpadActivatable {
    id: row

    property string text
    property bool checked: false

    signal toggled(bool value)

    implicitHeight: 52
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
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        color: row.theme.textPrimary
        font.pixelSize: 15
        font.weight: Font.DemiBold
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
