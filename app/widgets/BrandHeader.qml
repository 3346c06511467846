import QtQuick
import Halvex

// The brand as a header: the provider's logo alone when shown; otherwise the shield mark
// and the brand name, side by side or stacked.
Item {
    id: header

    property bool vertical: true
    property real logoHeight: 80
    property real logoMaxWidth: 240
    property real fallbackLogoHeight: 80
    property real gap: 12
    property int fontSize: 20
    property real letterSpacing: -0.3
    property var theme: AppTheme.data

    implicitWidth: Brand.logoShown ? logo.implicitWidth
                   : vertical ? Math.max(mark.implicitWidth, name.implicitWidth)
                   : mark.implicitWidth + gap + name.implicitWidth
    implicitHeight: Brand.logoShown ? logo.implicitHeight
                    : vertical ? mark.implicitHeight + gap + name.implicitHeight
                    : Math.max(mark.implicitHeight, name.implicitHeight)

    BrandLogo {
        id: logo
        anchors.centerIn: parent
        visible: Brand.logoShown
        logoHeight: header.logoHeight
        maxWidth: header.logoMaxWidth
        width: implicitWidth
        height: implicitHeight
        theme: header.theme
    }

    Grid {
        anchors.centerIn: parent
        visible: !Brand.logoShown
        columns: header.vertical ? 1 : 2
        spacing: header.gap
        horizontalItemAlignment: Grid.AlignHCenter
        verticalItemAlignment: Grid.AlignVCenter
        BrandLogo {
            id: mark
            logoHeight: header.fallbackLogoHeight
            width: implicitWidth
            height: implicitHeight
            theme: header.theme
        }
        Text {
            id: name
            width: Math.min(implicitWidth, header.width > 0 ? header.width : implicitWidth)
            text: Brand.brandName
            color: header.theme.textPrimary
            font.pixelSize: header.fontSize
            font.bold: true
            font.letterSpacing: header.letterSpacing
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }
}
