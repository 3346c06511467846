import QtQuick
import Halvex

// A region filter chip; tapping it calls `activated` whatever its state.
DpadActivatable {
    id: chip

    property string text
    property bool selected: false

    implicitWidth: caption.implicitWidth + 32
    implicitHeight: 36
    radius: 18
    label: text
    Accessible.checkable: true
    Accessible.checked: selected

    Rectangle {
        anchors.fill: parent
        radius: chip.radius
        color: chip.selected ? chip.theme.buttonFill : chip.theme.surface
        border.width: chip.selected ? chip.theme.buttonBorderWidth : 1
        border.color: chip.selected ? chip.theme.buttonBorder : chip.theme.outline
        Behavior on color { ColorAnimation { duration: 150 } }
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: chip.text
        color: chip.selected ? chip.theme.buttonText : chip.theme.textPrimary
        font.pixelSize: 13
        font.weight: chip.selected ? Font.Bold : Font.Medium
    }
}
