import QtQuick
import QtQuick.Layouts
import Halvex

// One section of the settings list: an upper-case header and an outlined card holding the
// section's rows. Header and card fade in after their own delays, the card sliding up.
ColumnLayout {
    id: section

    property string title
    property int headerDelay: 0
    property int cardDelay: 0
    // False when the content brings its own card.
    property bool outlined: true
    default property alias content: rows.data
    readonly property var theme: AppTheme.data

    spacing: 0

    Text {
        id: header
        text: section.title.toLocaleUpperCase()
        color: section.theme.textMuted
        font.pixelSize: section.theme.labelSmall
        font.bold: true
        font.letterSpacing: 1.2
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 16
        Layout.bottomMargin: 4
        Accessible.role: Accessible.Heading
        Accessible.name: section.title

        opacity: 0
        SequentialAnimation on opacity {
            PauseAnimation { duration: Motion.reduced ? 0 : section.headerDelay }
            NumberAnimation { to: 1; duration: Motion.reduced ? 0 : 300 }
        }
    }

    Rectangle {
        id: card
        property real shown: 0
        color: section.outlined ? section.theme.surface : "transparent"
        radius: 16
        border.color: section.theme.outline
        border.width: section.outlined ? 1 : 0
        implicitHeight: rows.implicitHeight + (section.outlined ? 2 : 0)
        Layout.fillWidth: true
        Layout.leftMargin: section.outlined ? 16 : 0
        Layout.rightMargin: section.outlined ? 16 : 0
        Layout.topMargin: section.outlined ? 4 : 0
        Layout.bottomMargin: section.outlined ? 4 : 0

        opacity: shown
        transform: Translate { y: (1 - card.shown) * 0.03 * card.height }
        SequentialAnimation on shown {
            PauseAnimation { duration: Motion.reduced ? 0 : section.cardDelay }
            NumberAnimation { to: 1; duration: Motion.reduced ? 0 : 300; easing.type: Easing.OutCubic }
        }

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: section.outlined ? 1 : 0
            spacing: 0
        }
    }
}
