import QtQuick
import Halvex

// The provider's logo at a height, sized by its measured aspect ratio and at most
// `maxWidth` wide; the shield mark when no logo is shown. Until the logo's proportions are
// known the place keeps its height and shows nothing.
Item {
    id: logo

    property real logoHeight: 40
    property real maxWidth: 4 * logoHeight
    property var theme: AppTheme.data

    readonly property bool shown: Brand.logoShown
    readonly property string url: Brand.logoUrl
    readonly property bool measured: Brand.logoTone.known && Brand.logoTone.url === url
    readonly property real aspect: Brand.logoTone.aspect
    readonly property real drawWidth: Math.min(logoHeight * aspect, maxWidth)
    readonly property real drawHeight: logoHeight * aspect > maxWidth ? maxWidth / aspect : logoHeight

    implicitWidth: !shown ? logoHeight : measured ? drawWidth : Math.min(maxWidth, logoHeight)
    implicitHeight: !shown || !measured ? logoHeight : drawHeight
    Accessible.role: Accessible.Graphic
    Accessible.name: Brand.brandName

    onUrlChanged: measureLater()
    onShownChanged: measureLater()
    Component.onCompleted: measureLater()

    function measureLater() {
        if (shown && !measured)
            Qt.callLater(function() {
                if (logo.shown && !logo.measured)
                    Brand.logoDisplayed(logo.url);
            });
    }

    ShieldCheckMark {
        anchors.centerIn: parent
        visible: !logo.shown
        size: logo.logoHeight
        width: size
        height: size
        theme: logo.theme
    }

    Item {
        objectName: "brand_logo_loading"
        anchors.fill: parent
        visible: logo.shown && !logo.measured
    }

    Image {
        objectName: "brand_logo_image"
        anchors.fill: parent
        visible: logo.shown && logo.measured
        source: visible ? logo.url : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: true
        smooth: true
        mipmap: true
        sourceSize.height: Math.ceil(logo.drawHeight * 2)
        Accessible.ignored: true
        onStatusChanged: if (status === Image.Error) Brand.logoFailed.markFailed(logo.url)
    }
}
