import QtQuick
import Halvex

// Stands in for the screen of "/help" until it is built.
PlaceholderPage {
    objectName: "HelpScreen"
    route: "/help"
}
