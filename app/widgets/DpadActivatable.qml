import QtQuick
import Halvex

// A focusable element that runs `activated` on a click or tap, on Enter, Return or Space,
// and on the accessibility press action. It shows a pointing cursor, a hover and press
// shade, and the focus ring while the user moves around with the keyboard.
Item {
    id: root

    property real radius: 0
    property bool autofocus: false
    property string label
    property var theme: AppTheme.data
    // The shade drawn over the element while hovered or pressed.
    property color shade: theme.textPrimary
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    readonly property bool showsFocus: activeFocus && KeyboardNav.active

    signal activated()

    function activate() {
        if (enabled)
            activated();
    }

    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: activate()

    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true;
            if (!event.isAutoRepeat)
                root.activate();
        }
    }

    Component.onCompleted: if (autofocus) forceActiveFocus()

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activate()
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        z: 999
        color: root.shade
        opacity: root.pressed ? 0.10 : root.hovered ? 0.05 : 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }

    FocusRing {
        anchors.fill: parent
        radius: root.radius
        theme: root.theme
        show: root.showsFocus
    }
}
