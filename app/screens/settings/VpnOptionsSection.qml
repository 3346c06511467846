import QtQuick
import QtQuick.Layouts
import Halvex

// The connection card: auto-connect, with a hint that tells whether a Disconnect has
// paused it, and "Block connections without VPN" (lockdown, held by the VPN service).
// What a change started is reported through `message`.
Rectangle {
    id: section

    readonly property var theme: AppTheme.data

    signal message(string text)

    color: theme.surface
    radius: 16
    border.color: theme.outline
    border.width: 1
    implicitHeight: tiles.implicitHeight + 2
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    VpnOptionsModel {
        id: options
        onSay: (key) => section.message(qsTrId(key))
    }

    LockdownModel {
        id: lockdown
        onSay: (key) => section.message(qsTrId(key))
    }

    Column {
        id: tiles
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter

    SettingsSwitchTile {
        id: tile
        objectName: "settings_auto_connect"
        width: parent.width
        icon: "autorenew"
        title: qsTrId("autoConnect")
        titleBold: true
        subtitle: qsTrId(Settings.vpnAutoConnect && options.autoConnectPaused ? "autoConnectPausedHint"
                                                                               : "autoConnectDesktopHint")
        subtitleObjectName: "settings_auto_connect_hint"
        switchObjectName: "settings_auto_connect_switch"
        checked: Settings.vpnAutoConnect
        switchEnabled: !options.busy
        onToggled: (value) => options.setAutoConnect(value)
    }

    Rectangle { width: parent.width - 32; x: 16; height: 1; color: section.theme.outline }

    SettingsSwitchTile {
        objectName: "settings_lockdown"
        width: parent.width
        icon: "lock"
        title: qsTrId("blockWithoutVpn")
        titleBold: true
        subtitle: qsTrId("blockWithoutVpnHint")
        subtitleObjectName: "settings_lockdown_hint"
        switchObjectName: "settings_lockdown_switch"
        checked: lockdown.on
        switchEnabled: !lockdown.busy
        onToggled: (value) => lockdown.set(value)
    }
    }
}
