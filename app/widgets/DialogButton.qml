import QtQuick
import Halvex

// A dialog's button, 48 high with bold 16-pixel text: primary (the brand's filled button),
// secondary (outlined) or flat (text only). `fill` and `ink` override the colours.
DpadActivatable {
    id: button

    property string text
    property bool primary: false
    property bool flat: false
    property color fill: primary ? theme.buttonFill : "transparent"
    property color ink: primary ? theme.buttonText : flat ? theme.brandAccent : theme.textPrimary
    property color borderColor: primary ? theme.buttonBorder : theme.controlOutline
    property real borderWidth: primary ? theme.buttonBorderWidth : flat ? 0 : 1.5

    label: text
    radius: 14
    shade: ink
    implicitHeight: 48
    implicitWidth: caption.implicitWidth + 48

    Rectangle {
        anchors.fill: parent
        z: -1
        radius: button.radius
        color: button.fill
        border.color: button.borderColor
        border.width: button.borderWidth
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: button.text
        color: button.ink
        font.pixelSize: 16
        font.bold: true
        Accessible.ignored: true
    }
}
