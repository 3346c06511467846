import QtQuick
import Halvex

// The page of a route whose screen is not built yet: the route's name on the page
// background.
Rectangle {
    id: page
    // The route this page stands for, e.g. "/vpn".
    required property string route
    color: AppTheme.data.background

    Text {
        objectName: "placeholderRoute"
        anchors.centerIn: parent
        text: page.route
        color: AppTheme.data.textPrimary
        font.pixelSize: AppTheme.data.headlineMedium
    }
}
