import QtQuick
import Halvex

// The large branded block at the top of the VPN screen: the connection state with its
// icon and text, the connection details while connected, and the connect control. The
// full variant is itself the button; the compact one has a separate action button.
// It keeps no state: the screen passes everything in.
Item {
    id: card

    property bool compact: false
    // "disconnected", "connecting", "connected" or "disconnecting".
    property string status: "disconnected"
    // Shown instead of the connecting text when not empty.
    property string message
    // The connected server (a VpnServer value), or undefined.
    property var server
    property string durationText: "00:00:00"
    property string realIp
    property string vpnIp
    property bool wireGuard: true
    property bool hasTraffic: false
    property string uploaded
    property string downloaded
    property bool cancellable: false
    property var theme: AppTheme.data

    signal activated()

    readonly property bool busy: status === "connecting" || status === "disconnecting"
    readonly property bool enabledAction: !busy || cancellable
    readonly property color base: Colors.brandFill(Colors.withAlpha(Brand.primaryColor, 1))
    readonly property color partner: Colors.tonalPartner(base)
    readonly property var gradientColors: status === "connecting" ? [partner, base]
                                          : status === "connected" ? [base, partner]
                                          : status === "disconnecting" ? ["#5A5A5A", "#3A3A3A"]
                                          : ["#3A3A3A", "#2A2A2A"]
    readonly property color ink: Colors.onBrandColors(gradientColors)
    readonly property string statusText: status === "connecting" ? (message !== "" ? message : qsTrId("connecting"))
                                         : status === "connected" ? qsTrId("connected")
                                         : status === "disconnecting" ? qsTrId("disconnecting")
                                         : qsTrId("connect")
    readonly property bool showDetails: status === "connected" && server !== undefined && server !== null
    property real pulse: 0

    function runAction() {
        if (enabledAction)
            activated();
    }

    objectName: "vpn_status_card"
    implicitHeight: box.height

    SequentialAnimation on pulse {
        running: card.status === "connecting" && card.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1500; easing.type: Easing.InOutSine }
        NumberAnimation { from: 1; to: 0; duration: 1500; easing.type: Easing.InOutSine }
        onRunningChanged: if (!running) card.pulse = 0
    }

    GradientBox {
        id: box
        width: parent.width
        height: (card.compact ? compactColumn.implicitHeight : fullColumn.implicitHeight) + 2 * padding
        readonly property real padding: card.compact ? 20 : 24
        radius: card.compact ? 20 : 24
        rightToLeft: L10n.isRightToLeft
        borderWidth: (card.status === "connecting" || card.status === "connected") ? card.theme.buttonBorderWidth : 0
        borderColor: card.theme.buttonBorder
        first: card.gradientColors[0]
        second: card.gradientColors[1]
        Behavior on first { ColorAnimation { duration: 600; easing.type: Easing.InOutCubic } }
        Behavior on second { ColorAnimation { duration: 600; easing.type: Easing.InOutCubic } }

        // Full variant: the whole card is the button.
        DpadActivatable {
            anchors.fill: parent
            visible: !card.compact
            enabled: !card.compact
            radius: box.radius
            autofocus: !card.compact
            label: card.statusText
            shade: card.ink
            theme: card.theme
            onActivated: card.runAction()
        }

        Column {
            id: fullColumn
            visible: !card.compact
            anchors.top: parent.top
            anchors.topMargin: box.padding
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 2 * box.padding
            spacing: 0

            StatusIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 88
            }
            Item { width: 1; height: 16 }
            Text {
                objectName: "vpn_state_text"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: card.statusText
                color: card.ink
                font.pixelSize: card.theme.headlineSmall + 2
                font.bold: true
                font.letterSpacing: 0.5
            }
            Text {
                visible: card.status === "disconnected"
                topPadding: 4
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTrId("tapToConnect")
                color: Colors.withAlpha(card.ink, 0.8)
                font.pixelSize: card.theme.bodySmall + 1
            }
            Text {
                objectName: "vpn_blocked_line"
                visible: card.status === "disconnected" && Settings.vpnKillSwitch
                topPadding: 6
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTrId("internetBlocked")
                color: card.ink
                font.pixelSize: card.theme.bodySmall + 1
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "vpn_tap_to_cancel"
                visible: card.cancellable
                topPadding: 4
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTrId("tapToCancel")
                color: card.ink
                font.pixelSize: card.theme.bodySmall + 1
                font.weight: Font.DemiBold
            }
            Item { visible: card.showDetails; width: 1; height: 20 }
            Rectangle { visible: card.showDetails; width: parent.width; height: 1; color: Colors.withAlpha(card.ink, 0.25) }
            Item { visible: card.showDetails; width: 1; height: 4 }
            ConnectedDetails {
                visible: card.showDetails
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 440)
                labelSize: card.theme.bodySmall
                valueSize: card.theme.bodyMedium
            }
        }

        // Compact variant: state line and a separate button.
        Column {
            id: compactColumn
            visible: card.compact
            anchors.top: parent.top
            anchors.topMargin: box.padding
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 2 * box.padding
            spacing: 0

            Row {
                width: parent.width
                spacing: 14
                StatusIcon {
                    id: compactIcon
                    anchors.verticalCenter: parent.verticalCenter
                    size: 52
                }
                Text {
                    objectName: "vpn_tv_state"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - compactIcon.width - 14
                    text: card.status === "disconnected" ? qsTrId("notConnected") : card.statusText
                    color: card.ink
                    font.pixelSize: 22
                    font.bold: true
                    lineHeight: 1.2
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Text {
                objectName: "vpn_tv_blocked_line"
                visible: card.status === "disconnected" && Settings.vpnKillSwitch
                topPadding: 8
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTrId("internetBlocked")
                color: card.ink
                font.pixelSize: card.theme.bodySmall + 1
                font.weight: Font.DemiBold
            }
            Item { width: 1; height: 16 }
            BrandButton {
                id: actionButton
                objectName: "vpn_tv_connect_button"
                readonly property bool idle: card.status === "disconnected"
                width: parent.width
                height: 52
                radius: 14
                theme: card.theme
                enabled: card.compact && (idle || card.status === "connected" || card.cancellable)
                autofocus: card.compact
                fontSize: 18
                text: idle ? qsTrId("connect")
                      : card.status === "connected" ? qsTrId("disconnect")
                      : card.status === "disconnecting" ? qsTrId("disconnecting")
                      : card.cancellable ? qsTrId("cancel") : qsTrId("connecting")
                fill: idle ? card.theme.buttonFill : Colors.withAlpha(card.ink, 0.18)
                ink: idle ? card.theme.buttonText : Colors.withAlpha(card.ink, enabled ? 1 : 0.7)
                borderColor: idle ? card.theme.buttonBorder : "transparent"
                borderWidth: idle ? card.theme.buttonBorderWidth : 0
                onActivated: card.runAction()
            }
            Item { visible: card.showDetails; width: 1; height: 14 }
            Rectangle { visible: card.showDetails; width: parent.width; height: 1; color: Colors.withAlpha(card.ink, 0.25) }
            Item { visible: card.showDetails; width: 1; height: 2 }
            ConnectedDetails {
                visible: card.showDetails
                width: Math.min(parent.width, 440)
                labelSize: 14
                valueSize: 16
            }
        }
    }

    // The round state icon: a spinner while busy, else a shield (connected) or power mark.
    component StatusIcon: Rectangle {
        id: icon
        property real size: 88
        width: size
        height: size
        radius: size / 2
        color: Colors.withAlpha(card.ink, 0.15)
        scale: card.status === "connecting" ? 1 + card.pulse * 0.08 : 1
        Spinner {
            anchors.fill: parent
            anchors.margins: icon.size * 24 / 88
            visible: card.busy
            color: card.ink
            strokeWidth: 3
        }
        AppIcon {
            anchors.centerIn: parent
            width: icon.size * 40 / 88
            height: width
            visible: !card.busy
            name: card.status === "connected" ? "shield_check" : "power"
            color: card.ink
        }
    }

    component DetailRow: Item {
        id: row
        property string label
        property string value
        property string lead
        property int labelSize
        property int valueSize
        width: parent ? parent.width : 0
        height: Math.max(36, valueText.implicitHeight + 8)
        Text {
            id: labelText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, row.width / 2)
            text: row.label
            color: card.ink
            font.pixelSize: row.labelSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                visible: row.lead !== ""
                text: row.lead
                color: card.ink
                font.pixelSize: 16
                font.bold: true
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: valueText
                width: Math.min(implicitWidth, row.width - labelText.width - 12 - (row.lead !== "" ? 40 : 0))
                text: row.value
                color: card.ink
                font.pixelSize: row.valueSize
                font.bold: true
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
                horizontalAlignment: Text.AlignRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Colors.withAlpha(card.ink, 0.2)
    }

    component ConnectedDetails: Column {
        id: details
        property int labelSize
        property int valueSize
        DetailRow {
            objectName: "vpn_detail_location"
            label: qsTrId("location")
            value: card.server ? card.server.placeShort : ""
            lead: card.server ? card.server.flagEmoji : ""
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider {}
        DetailRow {
            objectName: "vpn_detail_duration"
            label: qsTrId("connectionDuration")
            value: card.durationText
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider {}
        DetailRow {
            objectName: "vpn_detail_real_ip"
            label: qsTrId("realIp")
            value: card.realIp
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider {}
        DetailRow {
            objectName: "vpn_detail_vpn_ip"
            label: qsTrId("vpnIp")
            value: card.vpnIp !== "" ? card.vpnIp : "--"
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider {}
        DetailRow {
            objectName: "vpn_detail_protocol"
            label: qsTrId("protocol")
            value: card.wireGuard ? "WireGuard" : "OpenVPN"
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider { visible: card.hasTraffic }
        DetailRow {
            objectName: "vpn_detail_uploaded"
            visible: card.hasTraffic
            label: qsTrId("bytesUploaded")
            value: card.uploaded
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
        Divider { visible: card.hasTraffic }
        DetailRow {
            objectName: "vpn_detail_downloaded"
            visible: card.hasTraffic
            label: qsTrId("bytesDownloaded")
            value: card.downloaded
            labelSize: details.labelSize
            valueSize: details.valueSize
        }
    }
}
