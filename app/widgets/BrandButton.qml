import QtQuick
import Halvex

// The filled button of the brand: brand fill with its ink and the brand outline, an
// optional leading icon, and a spinner in place of the text while `busy`.
DpadActivatable {
    id: button

    property string text
    property string icon
    property bool busy: false
    property color fill: theme.buttonFill
    property color ink: theme.buttonText
    property color borderColor: theme.buttonBorder
    property real borderWidth: theme.buttonBorderWidth
    property int fontSize: theme.labelLarge + 2

    implicitHeight: 48
    implicitWidth: content.implicitWidth + 48
    radius: theme.buttonRadius
    label: text
    shade: ink
    Accessible.description: busy ? qsTrId("connecting") : ""

    Rectangle {
        anchors.fill: parent
        radius: button.radius
        color: button.fill
        border.color: button.borderColor
        border.width: button.borderWidth
        Behavior on color { ColorAnimation { duration: 300 } }
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        visible: !button.busy
        AppIcon {
            visible: button.icon !== ""
            name: button.icon
            color: button.ink
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            color: button.ink
            font.pixelSize: button.fontSize
            font.bold: true
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Spinner {
        anchors.centerIn: parent
        visible: button.busy
        color: button.ink
    }
}
