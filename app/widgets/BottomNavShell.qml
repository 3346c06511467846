import QtQuick
import Halvex

// Stands in for the navigation shell until it is built: the branch content (its
// children) above a plain row of the two branches.
Rectangle {
    id: shell
    objectName: "BottomNavShell"
    color: AppTheme.data.background

    property int currentIndex: 0
    signal destinationSelected(int index)
    default property alias content: contentArea.data

    Item {
        id: contentArea
        anchors.top: parent.top
        anchors.bottom: branchBar.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Row {
        id: branchBar
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 48
        spacing: 24
        Repeater {
            model: Router.branches
            Text {
                required property string modelData
                required property int index
                objectName: "branch_" + modelData.substring(1)
                height: branchBar.height
                verticalAlignment: Text.AlignVCenter
                text: modelData
                color: index === shell.currentIndex ? AppTheme.data.textPrimary : AppTheme.data.textMuted
                font.bold: index === shell.currentIndex
                TapHandler { onTapped: shell.destinationSelected(parent.index) }
            }
        }
    }
}
