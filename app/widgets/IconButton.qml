import QtQuick
import Halvex

// A round icon button with a tooltip-like spoken label.
DpadActivatable {
    id: button

    property string icon
    property color color: theme.textMuted
    property real iconSize: 20

    implicitWidth: 40
    implicitHeight: 40
    radius: width / 2

    AppIcon {
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        name: button.icon
        color: button.color
    }
}
