import QtQuick
import Halvex

// The two-branch navigation shell: VPN and Account. Wider than 900 pixels it shows a side
// rail, otherwise a bottom bar. Selecting a destination emits `destinationSelected(index)`;
// the router switches branches (and resets a branch that is selected again).
Item {
    id: shell

    property int currentIndex: 0
    property var theme: AppTheme.data
    default property alias content: page.data
    readonly property bool rail: width > 900
    readonly property var destinations: [
        { key: "vpn", icon: "vpn_lock" },
        { key: "account", icon: "person" }
    ]

    signal destinationSelected(int index)

    objectName: "BottomNavShell"

    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    component Destination: DpadActivatable {
        id: destination
        required property int index
        required property var modelData
        readonly property bool selected: index === shell.currentIndex
        objectName: "nav_" + modelData.key
        label: qsTrId(modelData.key)
        radius: 16
        theme: shell.theme
        Accessible.role: Accessible.PageTab
        Accessible.selected: selected
        onActivated: shell.destinationSelected(index)

        Column {
            anchors.centerIn: parent
            spacing: 4
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 32
                radius: 16
                color: destination.selected ? shell.theme.navIndicator : "transparent"
                Behavior on color { ColorAnimation { duration: 200 } }
                AppIcon {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    name: destination.modelData.icon
                    filled: destination.selected
                    color: destination.selected ? shell.theme.navSelectedIcon : shell.theme.navIcon
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: destination.label
                color: destination.selected ? shell.theme.navSelectedLabel : shell.theme.navLabel
                font.pixelSize: shell.theme.labelMedium
                font.bold: destination.selected
            }
        }
    }

    Rectangle {
        id: sideRail
        objectName: "nav_rail"
        visible: shell.rail
        width: visible ? 88 : 0
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        color: shell.theme.navBackground
        Column {
            anchors.top: parent.top
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Repeater {
                model: shell.rail ? shell.destinations : []
                delegate: Destination { width: 76; height: 64 }
            }
        }
        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: shell.theme.outline
        }
    }

    Item {
        id: page
        anchors.top: parent.top
        anchors.bottom: bottomBar.top
        anchors.left: sideRail.right
        anchors.right: parent.right
    }

    Rectangle {
        id: bottomBar
        objectName: "nav_bar"
        visible: !shell.rail
        height: visible ? 72 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: shell.theme.navBackground
        Row {
            anchors.fill: parent
            Repeater {
                model: shell.rail ? [] : shell.destinations
                delegate: Destination { width: bottomBar.width / 2; height: bottomBar.height }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: shell.theme.outline
        }
    }
}
