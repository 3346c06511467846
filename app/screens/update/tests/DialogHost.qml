import QtQuick
import Halvex

// An empty page in the theme's background, for the update dialog to open over.
Rectangle {
    objectName: "page"
    color: AppTheme.data.background
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true
}
