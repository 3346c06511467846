import QtQuick
import QtQuick.Controls
import Halvex

// A round icon button; its spoken label is also its tooltip.
DpadActivatable {
    id: button

    property string icon
    property color color: theme.textMuted
    property real iconSize: 20
    // Flips the drawing for right-to-left layouts (arrows).
    property bool mirrored: false

    implicitWidth: 40
    implicitHeight: 40
    radius: width / 2
    ToolTip.text: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 600

    AppIcon {
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        name: button.icon
        mirrored: button.mirrored
        color: button.color
    }
}
