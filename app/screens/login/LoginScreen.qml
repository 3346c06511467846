import QtQuick
import Halvex

// Stands in for the screen of "/login" until it is built.
PlaceholderPage {
    objectName: "LoginScreen"
    route: "/login"
}
