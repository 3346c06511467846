import QtQuick
import Halvex

// The application frame: the page background, the theme and the reading direction of
// the language in use, and the routed pages inside the lifecycle wrapper.
Item {
    id: app
    objectName: "vpnApp"
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    AppFrame {
        id: frame
        onDarkChanged: app.changeTheme(dark)
        Component.onCompleted: AppTheme.dark = dark
    }

    Rectangle {
        anchors.fill: parent
        color: AppTheme.data.background
    }

    // The lockdown's state from the VPN service, at start and on every return to the
    // foreground: the API's addresses while names cannot be looked up, the blocked line.
    LockdownModel {
        objectName: "lockdownState"
    }

    // F1 opens Help from anywhere, as desktop programs do (keyboard users reach the
    // support contacts and the problem report without the mouse).
    Shortcut {
        objectName: "helpShortcut"
        sequence: "F1"
        context: Qt.WindowShortcut
        onActivated: if (Router.location !== "/help") Router.push("/help")
    }

    // Looks for updates after the first frame and on every return to the foreground.
    UpdateWatcher {
        objectName: "updateWatcher"
        anchors.fill: parent
        currentRoute: Router.location

        VpnLifecycleManager {
            objectName: "vpnLifecycleManager"
            anchors.fill: parent

            RouterView {
                anchors.fill: parent
            }
        }
    }

    // The old theme's last frame, fading out over the new one.
    Image {
        id: previousTheme
        objectName: "themeFade"
        anchors.fill: parent
        visible: opacity > 0
        opacity: 0
        NumberAnimation on opacity {
            id: fadeOut
            running: false
            from: 1
            to: 0
            duration: frame.themeAnimationMs
        }
    }

    function changeTheme(dark) {
        const grabbing = frame.themeAnimationMs > 0 && app.width > 0 && app.grabToImage(function(shot) {
            previousTheme.source = shot.url
            AppTheme.dark = dark
            fadeOut.restart()
        })
        if (!grabbing)
            AppTheme.dark = dark
    }
}
