import QtQuick

// A flat progress bar 8 high; a `value` below 0 shows a sliding segment instead of an
// amount (the size is not known).
Rectangle {
    id: bar

    property real value: -1
    property color track
    property color fill
    readonly property bool indeterminate: value < 0

    implicitHeight: 8
    radius: 6
    color: track
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: indeterminate ? "" : Math.round(value * 100) + "%"

    Rectangle {
        visible: !bar.indeterminate
        height: parent.height
        radius: parent.radius
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        x: bar.LayoutMirroring.enabled ? parent.width - width : 0
        color: bar.fill
    }
    Rectangle {
        id: segment
        visible: bar.indeterminate
        height: parent.height
        radius: parent.radius
        width: parent.width * 0.3
        color: bar.fill
        NumberAnimation on x {
            running: segment.visible
            from: -segment.width
            to: bar.width
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
