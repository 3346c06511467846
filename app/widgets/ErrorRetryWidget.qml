import QtQuick
import Halvex

// A centred failure message with an icon and a Retry button.
Item {
    id: block

    property string message
    property string icon: "error"
    property var theme: AppTheme.data

    signal retry()

    implicitHeight: column.implicitHeight + 48
    implicitWidth: 320

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, block.width - 64)
        spacing: 0

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            name: block.icon
            color: block.theme.textMuted
        }
        Item { width: 1; height: 20 }
        Text {
            objectName: "error_retry_message"
            width: parent.width
            text: block.message
            color: block.theme.textMuted
            font.pixelSize: block.theme.bodyLarge
            lineHeight: 1.5
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 24 }
        BrandButton {
            objectName: "error_retry_button"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160
            height: 46
            radius: 12
            theme: block.theme
            icon: "refresh"
            text: qsTrId("retry")
            onActivated: block.retry()
        }
    }
}
