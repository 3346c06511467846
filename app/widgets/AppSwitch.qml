import QtQuick
import Halvex

// An on/off switch in the theme's switch colours. `toggled(value)` carries the new value;
// `checked` follows the owner's state, so a refused change springs back. With
// `interactive` false it only shows the value (a row around it takes the input).
Item {
    id: control

    property bool checked: false
    property bool interactive: true
    property string label
    property var theme: AppTheme.data

    signal toggled(bool value)

    implicitWidth: 46
    implicitHeight: 28
    activeFocusOnTab: interactive
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.ignored: !interactive
    Accessible.onToggleAction: toggle()
    Accessible.onPressAction: toggle()

    function toggle() {
        if (interactive && enabled)
            toggled(!checked);
    }

    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true;
            if (!event.isAutoRepeat)
                control.toggle();
        }
    }

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? control.theme.switchTrackOn : control.theme.switchTrackOff
        border.width: control.checked ? 0 : 1.5
        border.color: control.theme.switchTrackOutlineOff
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            readonly property real inset: control.checked ? 4 : 6
            width: parent.height - 2 * inset
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked !== control.LayoutMirroring.enabled ? parent.width - width - inset : inset
            color: control.checked ? control.theme.switchThumbOn : control.theme.switchThumbOff
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: control.interactive
        cursorShape: Qt.PointingHandCursor
        onClicked: control.toggle()
    }

    FocusRing {
        anchors.fill: parent
        anchors.margins: -4
        radius: height / 2
        theme: control.theme
        show: control.activeFocus && KeyboardNav.active
    }
}
