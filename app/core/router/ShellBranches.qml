import QtQuick
import QtQuick.Layouts
import Halvex

// The pages of the navigation shell's branches, one per branch, all kept alive; the
// router's current branch is the one shown. `BottomNavShell` places it where the
// branch content goes.
StackLayout {
    objectName: "shellBranches"
    currentIndex: Router.branchIndex

    VpnScreen {}
    AccountScreen {}
}
