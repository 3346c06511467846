import QtQuick
import Halvex

// Sign-in with the VPN username and password from the provider, over the animated world
// map. Always dark, whatever theme the user chose.
Rectangle {
    id: screen

    // The account holder and the router: the app's unless a test passes others.
    property QtObject auth: Auth
    property QtObject router: Router
    property var theme: AppTheme.darkData
    // Bottom of the window covered by an on-screen keyboard.
    property real keyboardInset: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    property string usernameError
    property string passwordError
    // After the provider ended the session, the reason until the user signs in again.
    property string errorText: auth !== null && auth.sessionExpired === true ? qsTrId("sessionExpired") : ""
    property bool autofocused: false
    property bool obscure: true
    readonly property bool busy: auth !== null && auth.busy
    readonly property bool squeezed: keyboardInset > 0 && height - keyboardInset < 520

    // Checks the fields; true when both pass. The messages show under the fields.
    function validate() {
        usernameError = usernameField.text.trim() === "" ? qsTrId("enterUsername") : "";
        passwordError = passwordField.text === "" ? qsTrId("enterPassword") : "";
        return usernameError === "" && passwordError === "";
    }

    function signIn() {
        if (busy || !validate())
            return;
        errorText = "";
        const task = auth.signInFromQml(usernameField.text.trim(), passwordField.text);
        task.then(function(ok) {
            if (!screen)
                return;
            if (ok)
                router.go("/vpn");
            else
                errorText = auth.errorMessage !== "" ? auth.errorMessage : qsTrId("signInFailed");
        });
    }

    objectName: "LoginScreen"
    color: "#060A14"
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Qt.callLater(function() {
        if (!screen.autofocused) {
            screen.autofocused = true;
            usernameField.input.forceActiveFocus();
            // The sign that keys typed now reach the form (scripts that drive the app wait for it).
            console.info("[Login] the sign-in form has the keyboard focus");
        }
    })

    WorldMapBackground {
        anchors.fill: parent
        accent: screen.theme.brandAccent
    }

    LogoBand {
        id: band
        background: screen.theme.background
    }

    BrandBand {
        id: logoBand
        visible: band.exists && !screen.squeezed
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 80 + 56 : 0
        bandColor: band.color
        outline: screen.theme.outline
        BrandLogo {
            anchors.centerIn: parent
            logoHeight: 80
            maxWidth: Math.min(240, logoBand.width - 48)
            width: implicitWidth
            height: implicitHeight
            theme: screen.theme
        }
    }

    Flickable {
        id: formArea
        objectName: "login_form_area"
        anchors.top: logoBand.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: screen.keyboardInset
        contentHeight: Math.max(height, form.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: form
            width: Math.min(400, formArea.width - 64)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (formArea.height - implicitHeight) / 2)

            Item { width: 1; height: 40 }

            Entrance {
                objectName: "login_header"
                visible: !band.exists && !screen.squeezed
                width: parent.width
                height: visible ? header.implicitHeight + 48 : 0
                duration: 500
                fromScale: 0.95
                BrandHeader {
                    id: header
                    width: parent.width
                    height: implicitHeight
                    vertical: true
                    logoHeight: 80
                    logoMaxWidth: 240
                    fallbackLogoHeight: 80
                    gap: 12
                    fontSize: 20
                    theme: screen.theme
                }
            }

            Entrance {
                width: parent.width
                height: heading.implicitHeight
                delay: 150
                fromX: -0.03
                Text {
                    id: heading
                    objectName: "login_heading"
                    width: parent.width
                    text: qsTrId("signIn")
                    color: screen.theme.textPrimary
                    font.pixelSize: 26
                    font.weight: Font.ExtraBold
                    font.letterSpacing: -0.5
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                }
            }
            Item { width: 1; height: 6 }
            Entrance {
                width: parent.width
                height: subtitle.implicitHeight
                delay: 200
                Text {
                    id: subtitle
                    objectName: "login_subtitle"
                    width: parent.width
                    text: qsTrId("signInSubtitle")
                    color: screen.theme.textMuted
                    font.pixelSize: 15
                    lineHeight: 1.35
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Item { width: 1; height: 36 }

            Entrance {
                width: parent.width
                height: usernameField.implicitHeight
                delay: 250
                fromY: 0.05
                AppTextField {
                    id: usernameField
                    objectName: "login_username"
                    width: parent.width
                    label: qsTrId("username")
                    icon: "person"
                    readOnly: screen.busy
                    errorText: screen.usernameError
                    theme: screen.theme
                    input.objectName: "login_username_input"
                    input.KeyNavigation.tab: passwordField.input
                    input.Keys.onPressed: function(event) { usernameExit.handle(event); }
                    onAccepted: passwordField.input.forceActiveFocus()
                    DpadTextFieldExit { id: usernameExit; field: usernameField.input }
                }
            }
            Item { width: 1; height: 14 }
            Entrance {
                width: parent.width
                height: passwordField.implicitHeight
                delay: 300
                fromY: 0.05
                AppTextField {
                    id: passwordField
                    objectName: "login_password"
                    width: parent.width
                    label: qsTrId("password")
                    icon: "lock"
                    echoMode: screen.obscure ? TextInput.Password : TextInput.Normal
                    readOnly: screen.busy
                    errorText: screen.passwordError
                    theme: screen.theme
                    input.objectName: "login_password_input"
                    input.inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    input.Keys.onPressed: function(event) { passwordExit.handle(event); }
                    onAccepted: screen.signIn()
                    DpadTextFieldExit { id: passwordExit; field: passwordField.input }
                    IconButton {
                        objectName: "login_toggle_password"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        radius: 20
                        icon: screen.obscure ? "eye" : "eye_off"
                        label: screen.obscure ? qsTrId("showPassword") : qsTrId("hidePassword")
                        theme: screen.theme
                        onActivated: screen.obscure = !screen.obscure
                    }
                }
            }

            Item { visible: screen.errorText !== ""; width: 1; height: 16 }
            Rectangle {
                objectName: "login_error"
                visible: screen.errorText !== ""
                width: parent.width
                height: errorRow.implicitHeight + 24
                radius: 12
                color: Colors.tint(screen.theme.error, 0.10, screen.theme.background)
                border.width: 1.2
                border.color: screen.theme.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: screen.errorText
                Row {
                    id: errorRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.topMargin: 12
                    anchors.bottomMargin: 12
                    spacing: 10
                    AppIcon {
                        width: 18
                        height: 18
                        name: "error"
                        color: screen.theme.error
                    }
                    Text {
                        objectName: "login_error_text"
                        width: parent.width - 28
                        text: screen.errorText
                        color: Colors.onTint(screen.theme.error, 0.10, screen.theme.background)
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        lineHeight: 1.3
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }

            Item { width: 1; height: 28 }
            Entrance {
                width: parent.width
                height: 52
                delay: 400
                fromY: 0.05
                BrandButton {
                    objectName: "login_submit"
                    width: parent.width
                    height: 52
                    radius: 14
                    theme: screen.theme
                    text: qsTrId("signIn")
                    fontSize: 16
                    busy: screen.busy
                    onActivated: screen.signIn()
                }
            }
            Item { width: 1; height: 40 }
        }
    }
}
