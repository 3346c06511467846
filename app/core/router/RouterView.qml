import QtQuick
import Halvex

// Shows the router's page stack: the top page is visible, the pages below it stay
// alive (with their state) until they are taken off the stack.
Item {
    id: view
    objectName: "routerView"

    // The screen of each route, by the QML type name the route table gives.
    readonly property var screens: ({
        "SplashScreen": splashScreen,
        "LoginScreen": loginScreen,
        "BottomNavShell": bottomNavShell,
        "SettingsScreen": settingsScreen,
        "HelpScreen": helpScreen
    })

    Component { id: splashScreen; SplashScreen {} }
    Component { id: loginScreen; LoginScreen {} }
    Component {
        id: bottomNavShell
        BottomNavShell {
            currentIndex: Router.branchIndex
            onDestinationSelected: (index) => Router.goBranch(index)
            ShellBranches { anchors.fill: parent }
        }
    }
    Component { id: settingsScreen; SettingsScreen {} }
    Component { id: helpScreen; HelpScreen {} }

    Repeater {
        id: stack
        model: Router.pages
        delegate: Loader {
            required property int index
            required property string screen
            objectName: "page_" + screen
            width: view.width
            height: view.height
            visible: index === stack.count - 1
            focus: visible
            sourceComponent: view.screens[screen]
        }
    }
}
