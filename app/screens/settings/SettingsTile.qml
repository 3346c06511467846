import QtQuick
import QtQuick.Layouts
import Halvex

// A tappable settings row: a leading icon, a title with an optional subtitle, and a
// trailing mark (chevron, open-in-new, or whatever is put in `trailing`).
DpadActivatable {
    id: tile

    property string icon
    property string title
    property string subtitle
    property color titleColor: theme.textPrimary
    property color iconColor: theme.textMuted
    property color subtitleColor: theme.textMuted
    property bool titleBold: false
    property bool subtitleBold: false
    property string subtitleObjectName
    // "chevron", "open" or "" (then `trailing` holds the trailing element, if any).
    property string mark: "chevron"
    default property alias trailing: trailingSlot.data

    label: subtitle === "" ? title : title + ", " + subtitle
    radius: 16
    Layout.fillWidth: true
    implicitHeight: Math.max(56, texts.implicitHeight + 24)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        AppIcon {
            name: tile.icon
            color: tile.iconColor
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        ColumnLayout {
            id: texts
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: tile.title
                color: tile.titleColor
                font.pixelSize: tile.theme.bodyLarge
                font.weight: tile.titleBold ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            Text {
                objectName: tile.subtitleObjectName
                visible: tile.subtitle !== ""
                text: tile.subtitle
                color: tile.subtitleColor
                font.pixelSize: tile.theme.bodyMedium
                font.weight: tile.subtitleBold ? Font.DemiBold : Font.Normal
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.ignored: true
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.alignment: Qt.AlignVCenter
        }
        AppIcon {
            visible: tile.mark !== ""
            name: tile.mark === "open" ? "open_in_new" : "chevron"
            mirrored: tile.mark === "chevron" && tile.LayoutMirroring.enabled
            color: tile.theme.textMuted
            Layout.preferredWidth: tile.mark === "open" ? 18 : 22
            Layout.preferredHeight: Layout.preferredWidth
        }
    }
}
