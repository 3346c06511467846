import QtQuick
import Halvex

// The navigation shell with its branches' pages, as the router shows it.
BottomNavShell {
    currentIndex: Router.branchIndex
    onDestinationSelected: (index) => Router.goBranch(index)
    ShellBranches { anchors.fill: parent }
}
