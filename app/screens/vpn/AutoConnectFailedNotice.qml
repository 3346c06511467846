import QtQuick
import Halvex

// Tells the user that the automatic connect at start did not succeed, and why.
Rectangle {
    id: notice

    property string reason
    property var theme: AppTheme.data

    objectName: "auto_connect_failed"
    implicitHeight: Math.max(row.implicitHeight, 24) + 28
    radius: 14
    color: theme.surfaceVariant
    border.width: 1
    border.color: theme.outline
    Accessible.role: Accessible.AlertMessage
    Accessible.name: qsTrId("autoConnectFailed") + " " + reason

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        AppIcon {
            width: 22
            height: 22
            name: "info"
            color: notice.theme.brandAccent
        }
        Column {
            width: parent.width - 34
            spacing: 4
            Text {
                width: parent.width
                text: qsTrId("autoConnectFailed")
                color: notice.theme.textPrimary
                font.pixelSize: notice.theme.bodyMedium
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                objectName: "auto_connect_failed_reason"
                width: parent.width
                text: notice.reason
                color: notice.theme.textMuted
                font.pixelSize: notice.theme.bodySmall + 1
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
