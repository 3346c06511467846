import QtQuick

// Brings its content in once, on first appearance: after `delay` ms it fades in over
// `duration` ms while sliding from an offset (fractions of its own size) into place.
Item {
    id: entrance

    default property alias content: holder.data
    property int delay: 0
    property int duration: 400
    property real fromX: 0  // fraction of the width, negative = from the start side
    property real fromY: 0  // fraction of the height, positive = from below
    property real fromScale: 1
    property int easingType: Easing.OutCubic
    property real progress: 0

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    opacity: progress
    transform: [
        Translate {
            x: (1 - entrance.progress) * entrance.fromX * entrance.width
               * (entrance.LayoutMirroring.enabled ? -1 : 1)
            y: (1 - entrance.progress) * entrance.fromY * entrance.height
        },
        Scale {
            origin.x: entrance.width / 2
            origin.y: entrance.height / 2
            xScale: entrance.fromScale + (1 - entrance.fromScale) * entrance.scaleProgress
            yScale: xScale
        }
    ]
    property real scaleProgress: 0

    Item {
        id: holder
        anchors.fill: parent
    }

    SequentialAnimation {
        running: true
        PauseAnimation { duration: entrance.delay }
        ParallelAnimation {
            NumberAnimation {
                target: entrance
                property: "progress"
                to: 1
                duration: entrance.duration
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: entrance
                property: "scaleProgress"
                to: 1
                duration: entrance.duration
                easing.type: entrance.easingType
            }
        }
    }
}
