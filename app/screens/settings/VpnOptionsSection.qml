import QtQuick
import QtQuick.Layouts
import Halvex

// The auto-connect card: the switch with a hint that tells whether a Disconnect has
// paused auto-connect. What a change started is reported through `message`.
Rectangle {
    id: section

    readonly property var theme: AppTheme.data

    signal message(string text)

    color: theme.surface
    radius: 16
    border.color: theme.outline
    border.width: 1
    implicitHeight: tile.implicitHeight + 2
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    VpnOptionsModel {
        id: options
        onSay: (key) => section.message(qsTrId(key))
    }

    SettingsSwitchTile {
        id: tile
        objectName: "settings_auto_connect"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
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
}
