import QtQuick
import Halvex

// One server in the list: its country badge, place, country and ping, and at the end
// "Unavailable", a check mark for the connected server, or a chevron.
DpadActivatable {
    id: tile

    // A VpnServer value.
    required property var server
    property bool connected: false
    property bool compact: false

    readonly property string code: server.countryCode.toUpperCase()
    readonly property bool badge: code.length <= 2
    // The country in the language in use; the list's own name, or the code, for a country
    // the tables do not name.
    readonly property string countryName: {
        const key = "country_" + code;
        const translated = qsTrId(key);
        if (translated !== key && translated !== "") return translated;
        return server.country !== "" ? server.country : code;
    }

    objectName: "vpn_server_tile_card"
    implicitHeight: compact ? 64 : 72
    radius: 12
    enabled: server.online
    opacity: server.online ? 1 : 0.5
    label: server.place + (server.online ? "" : ", " + qsTrId("serverUnavailable"))
    shade: theme.brandAccent
    Accessible.checkable: true
    Accessible.checked: connected

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tile.connected ? Colors.tint(tile.theme.brandAccent, 0.10, tile.theme.surface) : tile.theme.surface
        border.width: 1
        border.color: tile.connected ? Colors.withAlpha(tile.theme.brandAccent, 0.45) : tile.theme.outline
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 14

        Item {
            id: lead
            width: tile.compact ? 30 : 36
            height: parent.height
            Rectangle {
                visible: tile.badge
                anchors.centerIn: parent
                width: parent.width
                height: width
                radius: 8
                color: Colors.tint(tile.theme.brandAccent, 0.16, tile.theme.surface)
                Text {
                    anchors.centerIn: parent
                    text: tile.code
                    color: Colors.onTint(tile.theme.brandAccent, 0.16, tile.theme.surface)
                    font.pixelSize: 14
                    font.bold: true
                }
            }
            Text {
                visible: !tile.badge
                anchors.centerIn: parent
                text: tile.code
                font.pixelSize: tile.compact ? 22 : 28
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - lead.width - trail.width - 2 * parent.spacing
            spacing: 2
            Text {
                objectName: "vpn_server_place"
                width: parent.width
                text: tile.server.place
                color: tile.theme.textPrimary
                font.pixelSize: tile.compact ? 16 : 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                anchors.left: parent.left
                spacing: 8
                Text {
                    text: tile.countryName
                    color: tile.theme.textMuted
                    font.pixelSize: 12
                }
                Text {
                    objectName: "vpn_server_ping"
                    visible: tile.server.pingMs > 0
                    text: tile.server.pingMs + " ms"
                    color: tile.theme.textMuted
                    font.pixelSize: 12
                }
            }
        }

        Item {
            id: trail
            width: Math.max(28, unavailable.visible ? unavailable.implicitWidth : 0)
            height: parent.height
            Text {
                id: unavailable
                objectName: "vpn_server_unavailable"
                visible: !tile.server.online
                anchors.centerIn: parent
                text: qsTrId("serverUnavailable")
                color: tile.theme.textMuted
                font.pixelSize: tile.compact ? 14 : 11
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "vpn_server_connected_mark"
                visible: tile.server.online && tile.connected
                anchors.centerIn: parent
                width: 28
                height: 28
                radius: 14
                color: tile.theme.brandAccent
                AppIcon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    name: "check"
                    color: tile.theme.onBrandAccent
                }
            }
            AppIcon {
                visible: tile.server.online && !tile.connected && !tile.compact
                anchors.centerIn: parent
                width: 22
                height: 22
                name: "chevron"
                mirrored: L10n.isRightToLeft
                color: tile.theme.textMuted
            }
        }
    }
}
