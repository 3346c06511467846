import QtQuick
import QtQuick.Layouts
import Halvex

// One support contact: the contact itself (tap to open) and a copy button.
Rectangle {
    id: card

    property string icon
    property string title
    property string value
    readonly property var theme: AppTheme.data

    // The contact itself: where the keyboard focus goes first.
    readonly property Item firstElement: contactButton

    signal open()
    signal copy()

    implicitHeight: row.implicitHeight
    radius: 16
    color: theme.surface
    border.color: theme.outline
    border.width: 1

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 6
        spacing: 4

        DpadActivatable {
            id: contactButton
            objectName: card.objectName + "_open"
            radius: 16
            label: card.title + ", " + card.value
            Layout.fillWidth: true
            implicitHeight: contact.implicitHeight + 28
            onActivated: card.open()

            RowLayout {
                id: contact
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 16
                AppIcon {
                    name: card.icon
                    color: card.theme.brandAccent
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        text: card.title
                        color: card.theme.textPrimary
                        font.pixelSize: card.theme.titleMedium
                        font.weight: Font.DemiBold
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: card.objectName + "_value"
                        text: card.value
                        color: card.theme.textMuted
                        font.pixelSize: card.theme.bodyMedium
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        // Addresses read left to right; the column still follows the layout.
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                    }
                }
            }
        }

        IconButton {
            objectName: card.objectName + "_copy"
            icon: "copy"
            iconSize: 20
            color: card.theme.textMuted
            radius: 24
            label: qsTrId("copy")
            onActivated: card.copy()
        }
    }
}
