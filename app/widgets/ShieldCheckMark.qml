import QtQuick
import Halvex

// The built-in brand mark: a shield in the brand fill (kept readable on the page) with a
// check mark in its ink.
ShieldCheckPainter {
    id: mark

    property real size: 48
    property var theme: AppTheme.data

    implicitWidth: size
    implicitHeight: size
    readonly property color fill: Colors.ensureContrast(theme.brandFill, theme.background, 3.0)
    fillColor: fill
    checkColor: Colors.onBrandColor(fill)
    Accessible.ignored: true
}
