import QtQuick
import Halvex

// Stands in for the screen of "/account" until it is built.
PlaceholderPage {
    objectName: "AccountScreen"
    route: "/account"
}
