import QtQuick
import QtQuick.Layouts
import Halvex

// A settings row with a switch: icon, title, hint and the switch, which takes the focus
// and the keys; a click anywhere on the row flips it too.
Item {
    id: tile

    property string icon
    property string title
    property string subtitle
    property bool titleBold: false
    property bool checked: false
    property bool switchEnabled: true
    property string switchObjectName
    property string subtitleObjectName
    readonly property var theme: AppTheme.data

    signal toggled(bool value)

    Layout.fillWidth: true
    implicitHeight: Math.max(56, texts.implicitHeight + 24)

    MouseArea {
        anchors.fill: parent
        enabled: tile.switchEnabled
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggle()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        AppIcon {
            name: tile.icon
            color: tile.theme.textMuted
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        ColumnLayout {
            id: texts
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: tile.title
                color: tile.theme.textPrimary
                font.pixelSize: tile.theme.bodyLarge
                font.weight: tile.titleBold ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: tile.subtitleObjectName
                text: tile.subtitle
                color: tile.theme.textMuted
                font.pixelSize: 13
                lineHeight: 1.35
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        AppSwitch {
            id: toggle
            objectName: tile.switchObjectName
            enabled: tile.switchEnabled
            opacity: enabled ? 1 : 0.45
            checked: tile.checked
            label: tile.title + ", " + tile.subtitle
            onToggled: (value) => tile.toggled(value)
        }
    }
}
