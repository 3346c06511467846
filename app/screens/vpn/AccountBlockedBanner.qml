import QtQuick
import Halvex

// Why the account cannot use the VPN, with a way to Help.
Rectangle {
    id: banner

    property string title
    property string message
    property var theme: AppTheme.data

    signal getHelp()

    objectName: "account_blocked_banner"
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Colors.tint(theme.error, 0.08, theme.surface)
    border.width: 1
    border.color: Colors.withAlpha(theme.error, 0.35)

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6
        Text {
            width: parent.width
            text: banner.title
            color: banner.theme.textPrimary
            font.pixelSize: banner.theme.titleMedium
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            width: parent.width
            text: banner.message
            color: banner.theme.textMuted
            font.pixelSize: banner.theme.bodyMedium
            lineHeight: 1.3
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 6 }
        BrandButton {
            objectName: "account_blocked_help"
            width: parent.width
            height: 44
            theme: banner.theme
            text: qsTrId("getHelp")
            onActivated: banner.getHelp()
        }
    }
}
