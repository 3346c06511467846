import QtQuick
import Halvex

// Stands in for the navigation shell until it is built: the branch pages and a plain
// row of the two branches.
Rectangle {
    id: shell
    objectName: "BottomNavShell"
    color: AppTheme.data.background

    ShellBranches {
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
                color: index === Router.branchIndex ? AppTheme.data.textPrimary : AppTheme.data.textMuted
                font.bold: index === Router.branchIndex
                TapHandler { onTapped: Router.goBranch(parent.index) }
            }
        }
    }
}
