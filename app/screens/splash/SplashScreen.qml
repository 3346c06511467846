import QtQuick
import Halvex

// Stands in for the screen of "/splash" until it is built.
PlaceholderPage {
    objectName: "SplashScreen"
    route: "/splash"
}
