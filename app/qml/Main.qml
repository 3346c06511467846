import QtQuick
import QtQuick.Controls

// Placeholder page until the screens exist: the host loads it from the app module.
Rectangle {
    objectName: "placeholderPage"
    color: "#FF101418"
    Text {
        anchors.centerIn: parent
        text: "Halvex"
        color: "white"
        font.pixelSize: 32
    }
}
