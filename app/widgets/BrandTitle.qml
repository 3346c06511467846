import QtQuick
import Halvex

// The brand in a top bar: the provider's logo when one is shown, else its name.
Item {
    id: title

    property color color: AppTheme.data.textPrimary
    property var theme: AppTheme.data

    implicitHeight: 34
    implicitWidth: Brand.logoShown ? logo.implicitWidth : name.implicitWidth

    BrandLogo {
        id: logo
        anchors.centerIn: parent
        visible: Brand.logoShown
        logoHeight: 34
        maxWidth: 190
        width: implicitWidth
        height: implicitHeight
        theme: title.theme
    }
    Text {
        id: name
        objectName: "brand_title_name"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, title.width)
        visible: !Brand.logoShown
        text: Brand.brandName
        color: title.color
        font.pixelSize: title.theme.titleLarge + 2
        font.bold: true
        font.letterSpacing: -0.2
        elide: Text.ElideRight
    }
}
