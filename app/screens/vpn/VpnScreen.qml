import QtQuick
import Halvex

// Stands in for the screen of "/vpn" until it is built.
PlaceholderPage {
    objectName: "VpnScreen"
    route: "/vpn"
}
