import QtQuick
import Halvex

// An indeterminate circular progress mark: a three-quarter arc that turns once a second.
// The arc is painted once; only its rotation animates, and only while visible.
ArcPainter {
    id: spinner

    implicitWidth: 22
    implicitHeight: 22
    strokeWidth: 2.5
    arcs: [[0, Math.PI * 1.5]]
    Accessible.role: Accessible.ProgressBar
    Accessible.ignored: true

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.visible
    }
}
