import QtQuick
import Halvex

// Floating messages at the bottom of a page. show() replaces any message on screen.
Item {
    id: host

    property var theme: AppTheme.data
    property string text
    property color fill: theme.snackBar
    property color ink: theme.snackBarText

    // Shows `message` for `durationMs`; colours default to the theme's snack bar.
    function show(message, durationMs, fillColour, inkColour) {
        host.text = message;
        host.fill = fillColour === undefined ? theme.snackBar : fillColour;
        host.ink = inkColour === undefined ? theme.snackBarText : inkColour;
        timer.interval = durationMs;
        timer.restart();
        bar.shown = true;
    }
    function hide() {
        timer.stop();
        bar.shown = false;
    }

    anchors.fill: parent
    z: 2000

    Timer {
        id: timer
        onTriggered: bar.shown = false
    }

    Rectangle {
        id: bar
        objectName: "snack_bar"
        property bool shown: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 24 : -height
        width: Math.min(parent.width - 32, Math.max(message.implicitWidth + 40, 280))
        height: message.implicitHeight + 28
        radius: host.theme.snackBarRadius
        color: host.fill
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.text

        Text {
            id: message
            objectName: "snack_bar_text"
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            verticalAlignment: Text.AlignVCenter
            text: host.text
            color: host.ink
            font.pixelSize: host.theme.bodyMedium
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
    }
}
