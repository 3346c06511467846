import QtQuick
import Halvex

// Stands in for the screen of "/settings" until it is built.
PlaceholderPage {
    objectName: "SettingsScreen"
    route: "/settings"
}
