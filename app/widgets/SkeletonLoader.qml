import QtQuick
import Halvex

// The shimmering placeholder shown while the account profile loads: per item a circle and
// three bars, with a highlight band sweeping across them.
Item {
    id: skeleton

    property int count: 1
    property var theme: AppTheme.data
    readonly property color base: theme.dark ? Qt.rgba(1, 1, 1, 0.06) : "#EEEEEE"
    readonly property color highlight: theme.dark ? Qt.rgba(1, 1, 1, 0.12) : "#FAFAFA"
    property real phase: 0

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.Animation
    Accessible.name: qsTrId("loading")

    NumberAnimation on phase {
        from: -0.5
        to: 1.5
        duration: 1500
        loops: Animation.Infinite
        running: skeleton.visible
    }

    component Bone: Rectangle {
        property real boneWidth
        property real boneHeight
        anchors.horizontalCenter: parent.horizontalCenter
        width: boneWidth
        height: boneHeight
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: skeleton.phase - 0.3; color: skeleton.base }
            GradientStop { position: skeleton.phase; color: skeleton.highlight }
            GradientStop { position: skeleton.phase + 0.3; color: skeleton.base }
        }
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        Repeater {
            model: skeleton.count
            Column {
                width: column.width
                Bone { boneWidth: 80; boneHeight: 80; radius: 40 }
                Item { width: 1; height: 20 }
                Bone { boneWidth: 180; boneHeight: 16; radius: 8 }
                Item { width: 1; height: 12 }
                Bone { boneWidth: 220; boneHeight: 12; radius: 6 }
                Item { width: 1; height: 8 }
                Bone { boneWidth: 140; boneHeight: 12; radius: 6 }
            }
        }
    }
}
