import QtQuick
import Halvex

// A page's top bar: the title centred, an optional back arrow at the start and an
// optional action at the end, a hairline below.
Rectangle {
    id: bar

    property string title
    property bool showBack: false
    property string actionIcon
    property string actionLabel
    property string actionObjectName
    readonly property var theme: AppTheme.data

    signal back()
    signal action()

    implicitHeight: 56
    color: theme.topBarBackground
    Accessible.role: Accessible.TitleBar
    Accessible.name: title

    IconButton {
        objectName: "top_bar_back"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        mirrored: bar.LayoutMirroring.enabled
        color: bar.theme.topBarForeground
        iconSize: 22
        label: qsTrId("back")
        onActivated: bar.back()
    }

    Text {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 120)
        text: bar.title
        color: bar.theme.topBarForeground
        font.pixelSize: bar.theme.titleLarge
        font.bold: true
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }

    IconButton {
        objectName: bar.actionObjectName
        visible: bar.actionIcon !== ""
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: bar.actionIcon
        color: bar.theme.topBarForeground
        iconSize: 22
        label: bar.actionLabel
        onActivated: bar.action()
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: bar.theme.outline
    }
}
