import QtQuick
import Halvex

// A text field in the theme's field colours: a leading icon, the label as placeholder
// (it moves above the text once there is text or focus), an optional trailing element,
// and an error line below. `input` is the TextInput, for focus and key handling.
Item {
    id: field

    property alias text: input.text
    property alias input: input
    property alias echoMode: input.echoMode
    property alias readOnly: input.readOnly
    property string label
    property string icon
    property string errorText
    property bool dense: false
    property int fontSize: 16
    property var theme: AppTheme.data
    default property alias trailing: trailingSlot.data

    signal accepted()

    readonly property bool floating: !dense && (input.activeFocus || input.text.length > 0)
    readonly property color borderColor: errorText !== "" ? theme.fieldErrorBorder
                                         : input.activeFocus ? theme.fieldFocusedBorder : theme.fieldBorder
    readonly property real borderWidth: input.activeFocus ? theme.fieldFocusedBorderWidth
                                        : errorText !== "" ? theme.fieldErrorBorderWidth : theme.fieldBorderWidth

    implicitWidth: 320
    implicitHeight: frame.height + (errorLine.visible ? errorLine.implicitHeight + 6 : 0)

    Rectangle {
        id: frame
        width: parent.width
        height: field.dense ? 46 : 56
        radius: field.theme.fieldRadius
        color: field.theme.fieldFill
        border.color: field.borderColor
        border.width: field.borderWidth
        Behavior on border.color { ColorAnimation { duration: 120 } }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onPressed: input.forceActiveFocus()
        }

        AppIcon {
            id: leading
            visible: field.icon !== ""
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: field.icon
            color: input.activeFocus ? field.theme.fieldFocusedLabel : field.theme.textMuted
        }

        Text {
            id: caption
            anchors.left: input.left
            anchors.right: input.right
            y: field.floating ? 7 : (frame.height - height) / 2
            text: field.label
            color: field.errorText !== "" ? field.theme.fieldErrorLabel
                   : input.activeFocus ? field.theme.fieldFocusedLabel : field.theme.fieldLabel
            font.pixelSize: field.floating ? 12 : (field.dense ? 14 : 15)
            visible: field.floating || input.text.length === 0
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }

        TextInput {
            id: input
            anchors.left: leading.visible ? leading.right : parent.left
            anchors.leftMargin: leading.visible ? 12 : 16
            anchors.right: trailingSlot.left
            anchors.rightMargin: trailingSlot.width > 0 ? 4 : 16
            y: field.floating ? frame.height - height - 8 : (frame.height - height) / 2
            color: field.theme.textPrimary
            selectionColor: field.theme.selection
            selectedTextColor: field.theme.textPrimary
            font.pixelSize: field.dense ? 15 : field.fontSize
            font.weight: Font.Medium
            clip: true
            activeFocusOnTab: true
            selectByMouse: true
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.EditableText
            Accessible.name: field.label
            Accessible.description: field.errorText
            Accessible.passwordEdit: echoMode === TextInput.Password
            cursorDelegate: Rectangle {
                width: 2
                color: field.theme.cursor
                visible: input.activeFocus && !input.readOnly
            }
            onAccepted: field.accepted()
        }

        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: childrenRect.width > 0 ? 6 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: parent.height
        }
    }

    Text {
        id: errorLine
        objectName: "field_error"
        visible: field.errorText !== ""
        anchors.top: frame.bottom
        anchors.topMargin: 6
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        text: field.errorText
        color: field.theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
