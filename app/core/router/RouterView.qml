import QtQuick
import Halvex

// Shows the router's page stack: the top page is visible, the pages below it stay
// alive (with their state) until they are taken off the stack.
Item {
    id: view
    objectName: "routerView"

    // The screen of each route, by the QML type name the route table gives. A screen's
    // file, and every type it uses, is loaded when the route is first shown, not at start.
    readonly property var screens: ({
        "SplashScreen": "../../screens/splash/SplashScreen.qml",
        "LoginScreen": "../../screens/login/LoginScreen.qml",
        "BottomNavShell": "NavShellPage.qml",
        "SettingsScreen": "../../screens/settings/SettingsScreen.qml",
        "HelpScreen": "../../screens/help/HelpScreen.qml"
    })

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
            source: Qt.resolvedUrl(view.screens[screen])
        }
    }
}
