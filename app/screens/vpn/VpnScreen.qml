import QtQuick
import Halvex

// The app's home: the connection status card, the account and auto-connect notices, the
// auto-connect and launch-on-startup switches, and the server list with search and
// region chips. From 720 pixels wide it uses two panes (status left, servers right),
// else one scrolling column.
Rectangle {
    id: screen

    // The server list as shown: the app's holder unless a test passes another.
    property QtObject servers: Servers
    property alias model: vpnModel
    property var theme: AppTheme.data

    readonly property bool twoPane: width >= 720
    readonly property var regionNames: ["americas", "europe", "asia", "middleEast", "africa"]
    readonly property var regionLabels: ({
        "americas": qsTrId("regionAmericas"), "europe": qsTrId("regionEurope"), "asia": qsTrId("regionAsia"),
        "middleEast": qsTrId("regionMiddleEast"), "africa": qsTrId("regionAfrica")
    })
    readonly property bool serversLoading: servers !== null && servers.loading
    readonly property bool serversFailed: servers !== null && !servers.loading && servers.region === ""
                                          && servers.searchText === "" && servers.servers.length === 0
    // Rows of the list: a section header before each region's servers when all regions
    // are shown, the servers alone when one region is.
    readonly property var rows: {
        if (servers === null || serversLoading || serversFailed)
            return [];
        const out = [];
        if (servers.region === "") {
            for (const section of servers.sections) {
                out.push({ header: true, label: regionLabels[section.region] || section.label });
                for (const server of section.servers)
                    out.push({ header: false, server: server });
            }
        } else {
            for (const server of servers.servers)
                out.push({ header: false, server: server });
        }
        return out;
    }

    objectName: "VpnScreen"
    onTwoPaneChanged: list.positionViewAtBeginning()
    color: theme.background
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    VpnScreenModel {
        id: vpnModel
        onErrorShown: function(text) { snack.show(text, 6000, Colors.alertFill, Colors.alertInk); }
        onScrollToTopRequested: if (!screen.twoPane) list.positionViewAtBeginning()
    }

    BrandAppBar {
        id: appBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        theme: screen.theme
    }

    // --- Status column: banner, card, notice, switches -----------------------------------
    Component {
        id: statusColumn
        Column {
            spacing: 16
            AccountBlockedBanner {
                visible: vpnModel.accountMessage !== ""
                width: parent.width
                title: vpnModel.accountTitle
                message: vpnModel.accountMessage
                theme: screen.theme
                onGetHelp: vpnModel.openHelp()
            }
            ConnectionStatusCard {
                width: parent.width
                compact: screen.twoPane
                status: vpnModel.cardStatus
                message: vpnModel.message
                server: vpnModel.connectedServer
                durationText: vpnModel.durationText
                realIp: vpnModel.realIp
                vpnIp: vpnModel.vpnIp
                wireGuard: vpnModel.wireGuard
                hasTraffic: vpnModel.hasTraffic
                uploaded: vpnModel.uploaded
                downloaded: vpnModel.downloaded
                cancellable: vpnModel.cancellable
                theme: screen.theme
                onActivated: vpnModel.toggleConnection()
            }
            AutoConnectFailedNotice {
                visible: vpnModel.autoConnectFailure !== ""
                width: parent.width
                reason: vpnModel.autoConnectFailure
                theme: screen.theme
            }
            Grid {
                width: parent.width
                columns: screen.twoPane ? 1 : 2
                spacing: screen.twoPane ? 10 : 12
                ToggleRow {
                    objectName: "vpn_auto_connect"
                    width: screen.twoPane ? parent.width : (parent.width - parent.spacing) / 2
                    text: qsTrId("autoConnect")
                    checked: vpnModel.autoConnect
                    theme: screen.theme
                    onToggled: function(value) { vpnModel.setAutoConnect(value); }
                }
                ToggleRow {
                    objectName: "vpn_launch_on_startup"
                    width: screen.twoPane ? parent.width : (parent.width - parent.spacing) / 2
                    text: qsTrId("launchOnStartup")
                    checked: vpnModel.launchOnStartup
                    theme: screen.theme
                    onToggled: function(value) { vpnModel.setLaunchOnStartup(value); }
                }
            }
        }
    }

    // --- Search and region chips ---------------------------------------------------------
    Component {
        id: filterColumn
        Column {
            spacing: 12
            ServerSearchField {
                width: parent.width
                arrowExit: !screen.twoPane
                theme: screen.theme
                text: screen.servers !== null ? screen.servers.searchText : ""
                onTextChanged: if (screen.servers !== null && screen.servers.searchText !== text)
                                   screen.servers.searchText = text
            }
            Flickable {
                id: chipStrip
                objectName: "vpn_region_strip"
                width: parent.width
                height: chips.height
                contentWidth: chips.width
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.HorizontalFlick
                // The strip opens where reading starts ("All" first): at its right end in
                // a right-to-left language, where the mirrored row puts "All".
                function showStart() {
                    contentX = L10n.isRightToLeft ? Math.max(0, contentWidth - width) : 0;
                }
                // A chip that takes the focus scrolls fully into view, with some of its
                // neighbour showing.
                function showChip(chip) {
                    contentX = Math.max(0, Math.min(chip.x - 24, contentWidth - width));
                }
                onWidthChanged: showStart()
                onContentWidthChanged: showStart()
                Component.onCompleted: showStart()
                Connections {
                    target: L10n
                    function onLanguageChanged() { chipStrip.showStart(); }
                }
                Row {
                    id: chips
                    objectName: "vpn_region_chips"
                    spacing: 8
                    RegionChip {
                        objectName: "vpn_region_all"
                        text: qsTrId("all")
                        selected: screen.servers !== null && screen.servers.region === ""
                        theme: screen.theme
                        onActivated: { Haptics.fire(Haptics.Selection); screen.servers.region = ""; }
                        onActiveFocusChanged: if (activeFocus) chipStrip.showChip(this)
                    }
                    Repeater {
                        model: screen.regionNames
                        RegionChip {
                            required property string modelData
                            objectName: "vpn_region_" + modelData
                            text: screen.regionLabels[modelData]
                            selected: screen.servers !== null && screen.servers.region === modelData
                            theme: screen.theme
                            onActivated: { Haptics.fire(Haptics.Selection); screen.servers.region = modelData; }
                            onActiveFocusChanged: if (activeFocus) chipStrip.showChip(this)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: narrowHeader
        Column {
            width: list.width
            topPadding: 16
            bottomPadding: 12
            Loader {
                x: 16
                width: parent.width - 32
                sourceComponent: statusColumn
            }
            Item { width: 1; height: 16 }
            Loader {
                x: 16
                width: parent.width - 32
                sourceComponent: filterColumn
            }
        }
    }

    // --- Layout ------------------------------------------------------------------------------
    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property real paneWidth: Math.max(300, Math.min(400, width * 0.42))

        Flickable {
            id: leftPane
            visible: screen.twoPane
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            width: body.paneWidth
            contentHeight: leftLoader.height + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Loader {
                id: leftLoader
                x: 20
                y: 20
                width: leftPane.width - 28
                active: screen.twoPane
                sourceComponent: statusColumn
            }
        }

        Column {
            id: rightHeader
            visible: screen.twoPane
            anchors.top: parent.top
            anchors.topMargin: 20
            anchors.left: leftPane.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 20
            Loader {
                width: parent.width
                active: screen.twoPane
                sourceComponent: filterColumn
            }
        }

        ListView {
            id: list
            objectName: "vpn_server_list"
            anchors.top: screen.twoPane ? rightHeader.bottom : parent.top
            anchors.topMargin: screen.twoPane ? 12 : 0
            anchors.bottom: parent.bottom
            anchors.left: screen.twoPane ? rightHeader.left : parent.left
            anchors.right: screen.twoPane ? rightHeader.right : parent.right
            anchors.leftMargin: 0
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            model: screen.rows
            cacheBuffer: 400
            bottomMargin: 20
            // In one column the status and the filters scroll with the list.
            header: screen.twoPane ? null : narrowHeader
            delegate: Loader {
                required property var modelData
                required property int index
                x: screen.twoPane ? 0 : 16
                width: list.width - (screen.twoPane ? 0 : 32)
                sourceComponent: modelData.header ? sectionHeader : serverTile
                Component {
                    id: sectionHeader
                    Text {
                        objectName: "vpn_section_header"
                        text: modelData.label
                        topPadding: index === 0 ? 4 : 12
                        bottomPadding: 2
                        color: screen.theme.textMuted
                        font.pixelSize: screen.theme.labelLarge
                        font.bold: true
                        font.letterSpacing: 0.3
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Component {
                    id: serverTile
                    VpnServerTile {
                        server: modelData.server
                        compact: screen.twoPane
                        connected: vpnModel.connectedServerId !== "" && vpnModel.connectedServerId === modelData.server.id
                        theme: screen.theme
                        onActivated: vpnModel.tapServer(modelData.server)
                        onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
                    }
                }
            }

            // Loading, failure and empty states sit where the list would be.
            Item {
                y: list.headerItem ? list.headerItem.height - list.contentY + list.originY : 0
                width: list.width
                height: Math.max(220, list.height - y)
                visible: screen.serversLoading || screen.serversFailed
                         || (screen.rows.length === 0 && screen.servers !== null && screen.servers.region !== "")
                Spinner {
                    objectName: "vpn_servers_loading"
                    anchors.centerIn: parent
                    visible: screen.serversLoading
                    width: 32
                    height: 32
                    strokeWidth: 3
                    color: screen.theme.brandAccent
                }
                ErrorRetryWidget {
                    objectName: "vpn_servers_error"
                    anchors.fill: parent
                    visible: screen.serversFailed
                    icon: "dns"
                    message: qsTrId("couldNotLoadServers")
                    theme: screen.theme
                    onRetry: screen.servers.reload()
                }
                Column {
                    objectName: "vpn_no_servers_in_region"
                    anchors.centerIn: parent
                    visible: !screen.serversLoading && !screen.serversFailed && screen.rows.length === 0
                    spacing: 12
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 48
                        height: 48
                        name: "dns"
                        color: screen.theme.textMuted
                    }
                    Text {
                        text: qsTrId("noServersInRegion")
                        color: screen.theme.textMuted
                        font.pixelSize: screen.theme.bodyMedium
                    }
                }
            }
        }
    }

    SnackBarHost {
        id: snack
        theme: screen.theme
    }
}
