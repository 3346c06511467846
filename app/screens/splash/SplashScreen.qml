import QtQuick
import Halvex

// Shown at start while the app settles: the brand with its rings, then, after
// `delayMs`, the VPN screen when a sign-in is stored, else the sign-in screen.
Rectangle {
    id: screen

    property QtObject auth: Auth
    property QtObject router: Router
    property int delayMs: 3000
    property var theme: AppTheme.data

    readonly property bool logoShown: Brand.logoShown
    readonly property color backdrop: logoShown && band.exists ? band.color : theme.background
    readonly property color accent: Colors.ensureContrast(theme.brandAccent, backdrop, 3.0)

    objectName: "SplashScreen"
    color: backdrop
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    LogoBand {
        id: band
        background: screen.theme.background
    }

    Timer {
        running: true
        interval: screen.delayMs
        onTriggered: screen.router.go(screen.auth !== null && screen.auth.signedIn ? "/vpn" : "/login")
    }

    Column {
        objectName: "splash_backdrop"
        anchors.fill: parent
        Item { width: 1; height: (parent.height - middle.height - 3 - 48) / 2 }
        Column {
            id: middle
            width: parent.width

            // The provider's logo, or the shield inside its rings with the brand name.
            Item {
                visible: screen.logoShown
                width: parent.width
                height: visible ? 140 : 0
                Entrance {
                    anchors.centerIn: parent
                    width: logo.width
                    height: logo.height
                    duration: 500
                    fromScale: 0.9
                    easingType: Easing.OutBack
                    BrandLogo {
                        id: logo
                        logoHeight: 88
                        maxWidth: 280
                        width: implicitWidth
                        height: implicitHeight
                        theme: screen.theme
                    }
                }
            }
            Item {
                visible: !screen.logoShown
                width: parent.width
                height: visible ? 140 : 0
                Item {
                    id: orbit
                    anchors.centerIn: parent
                    width: 140
                    height: 140
                    RotationAnimator on rotation {
                        from: 0; to: 360; duration: 3000
                        loops: Animation.Infinite
                        running: !screen.logoShown && screen.visible && !Motion.reduced
                    }
                    Repeater {
                        model: 3
                        Rectangle {
                            required property int index
                            readonly property real angle: index * 2 * Math.PI / 3
                            readonly property real r: 3 - 0.5 * index
                            x: 70 + 70 * Math.cos(angle) - r
                            y: 70 + 70 * Math.sin(angle) - r
                            width: 2 * r
                            height: 2 * r
                            radius: r
                            color: screen.accent
                            opacity: 1 - 0.25 * index
                        }
                    }
                }
                ArcPainter {
                    anchors.centerIn: parent
                    width: 110
                    height: 110
                    color: Colors.withAlpha(screen.accent, 0.35)
                    strokeWidth: 2.5
                    arcs: [[0, 1.2 * Math.PI], [Math.PI, 0.8 * Math.PI]]
                    RotationAnimator on rotation {
                        from: 0; to: 360; duration: 2000
                        loops: Animation.Infinite
                        running: !screen.logoShown && screen.visible && !Motion.reduced
                    }
                }
                Entrance {
                    anchors.centerIn: parent
                    width: 70
                    height: 70
                    duration: 600
                    fromScale: 0
                    easingType: Easing.OutBack
                    BrandLogo {
                        logoHeight: 70
                        width: 70
                        height: 70
                        theme: screen.theme
                    }
                }
            }
            Item { visible: !screen.logoShown; width: 1; height: 36 }
            Entrance {
                visible: !screen.logoShown
                width: parent.width
                height: visible ? name.implicitHeight : 0
                delay: 400
                duration: 500
                fromY: 0.3
                Text {
                    id: name
                    objectName: "splash_brand_name"
                    width: parent.width
                    text: Brand.brandName
                    color: screen.theme.textPrimary
                    font.pixelSize: 30
                    font.weight: Font.ExtraBold
                    font.letterSpacing: -0.5
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            Item { width: 1; height: 8 }
            Entrance {
                width: parent.width
                height: tagline.implicitHeight
                delay: 600
                Text {
                    id: tagline
                    objectName: "splash_tagline"
                    width: parent.width
                    text: qsTrId("secureVpn")
                    color: Colors.ensureContrast(screen.theme.textMuted, screen.backdrop)
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    font.letterSpacing: 1.5
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
        Item { width: 1; height: (parent.height - middle.height - 3 - 48) / 2 }
        Entrance {
            x: 80
            width: parent.width - 160
            height: 3
            delay: 800
            Rectangle {
                id: track
                anchors.fill: parent
                radius: 2
                clip: true
                color: screen.logoShown && band.exists ? Colors.withAlpha(band.ink, 0.14) : screen.theme.outline
                Rectangle {
                    id: runner
                    width: track.width * 0.3
                    height: track.height
                    radius: 2
                    color: screen.accent
                    XAnimator on x {
                        from: -runner.width; to: track.width
                        duration: 1400
                        loops: Animation.Infinite
                        running: screen.visible
                    }
                }
            }
        }
        Item { width: 1; height: 48 }
    }
}
