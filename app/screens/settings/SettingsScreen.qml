import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// Settings: theme and language, auto-connect, notifications, the biometric lock, the
// version with a manual update check, Help, and sign-out. Every choice is stored by the
// settings holders; the screen itself keeps nothing.
//
// Keyboard: from the top of the page, Tab reaches in order the back arrow, Theme,
// Language, the auto-connect switch, the notifications switch, the biometric switch
// (where available), the version tile, Terms, Privacy, Help and Logout. In the theme and
// language dialogs Home/End jump to the first/last option and Up/Down move between them.
Rectangle {
    id: screen
    objectName: "SettingsScreen"

    readonly property var theme: AppTheme.data

    color: theme.background

    component Divider: Rectangle {
        implicitHeight: 1
        color: screen.theme.outline
        Layout.fillWidth: true
        Layout.leftMargin: 56
    }

    SettingsScreenModel {
        id: model
        onUpdateCheckAnswered: (key) => snackBar.show(qsTrId(key), 4000)
    }

    Component.onCompleted: Biometric.refresh()

    TitleTopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: qsTrId("settings")
        showBack: true
        onBack: Router.pop()
    }

    Flickable {
        id: scroller
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: list.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: list
            y: 8
            width: Math.min(scroller.width, 720)
            x: (scroller.width - width) / 2
            spacing: 8

            SettingsSection {
                title: qsTrId("appearance")
                cardDelay: 50
                Layout.fillWidth: true

                SettingsTile {
                    objectName: "settings_theme"
                    icon: "palette"
                    title: qsTrId("theme")
                    subtitle: qsTrId(Settings.themeMode)
                    subtitleObjectName: "settings_theme_value"
                    onActivated: themeDialog.openFrom(this)
                }
                Divider {}
                SettingsTile {
                    objectName: "settings_language"
                    icon: "translate"
                    title: qsTrId("language")
                    subtitle: qsTrId(model.languageCode === "ar" ? "arabic" : "english")
                    subtitleObjectName: "settings_language_value"
                    onActivated: languageDialog.openFrom(this)
                }
                Divider {}
                SettingsSwitchTile {
                    icon: "power"
                    title: qsTrId("startMinimised")
                    subtitle: qsTrId("startMinimisedHint")
                    switchObjectName: "settings_start_minimised_switch"
                    checked: Settings.flags.settings_start_minimised
                    onToggled: (value) => Settings.setFlagFromQml("settings_start_minimised", value)
                }
            }

            SettingsSection {
                title: qsTrId("connection")
                headerDelay: 75
                cardDelay: 100
                outlined: false
                Layout.fillWidth: true

                VpnOptionsSection {
                    onMessage: (text) => snackBar.show(text, 5000)
                }
            }

            SettingsSection {
                title: qsTrId("notifications")
                headerDelay: 100
                cardDelay: 150
                Layout.fillWidth: true

                SettingsSwitchTile {
                    icon: "bell"
                    title: qsTrId("notifications")
                    subtitle: qsTrId("notificationsAlertHint")
                    subtitleObjectName: "settings_notifications_hint"
                    switchObjectName: "settings_notifications_switch"
                    checked: Settings.notificationsEnabled
                    onToggled: {
                        Haptics.fire(Haptics.Selection);
                        Settings.toggleNotificationsFromQml();
                    }
                }
            }

            SettingsSection {
                title: qsTrId("security")
                headerDelay: 175
                cardDelay: 185
                Layout.fillWidth: true

                SettingsSwitchTile {
                    icon: "fingerprint"
                    title: qsTrId("biometricLock")
                    subtitle: qsTrId(Biometric.available ? "biometricSubtitle" : "biometricNotAvailable")
                    subtitleObjectName: "settings_biometric_hint"
                    switchObjectName: "settings_biometric_switch"
                    checked: Biometric.enabled
                    switchEnabled: Biometric.available
                    onToggled: (value) => Biometric.switchLockFromQml(value)
                }
            }

            SettingsSection {
                title: qsTrId("about")
                headerDelay: 400
                cardDelay: 450
                Layout.fillWidth: true

                SettingsTile {
                    objectName: "settings_version"
                    icon: "info"
                    title: qsTrId("appVersion") + (model.versionLabel !== "" ? " " + model.versionLabel : "")
                    subtitle: qsTrId(model.checkingForUpdates ? "checkingForUpdates" : "checkForUpdates")
                    subtitleObjectName: "settings_check_updates"
                    subtitleColor: theme.brandAccent
                    subtitleBold: true
                    mark: ""
                    onActivated: model.checkForUpdates(screen)

                    Spinner {
                        visible: model.checkingForUpdates
                        color: screen.theme.brandAccent
                    }
                    AppIcon {
                        visible: !model.checkingForUpdates
                        name: "system_update"
                        color: screen.theme.textMuted
                    }
                }
                Divider {}
                SettingsTile {
                    objectName: "settings_terms"
                    icon: "description"
                    title: qsTrId("termsOfService")
                    mark: "open"
                    onActivated: snackBar.show(qsTrId("comingSoon"), 2000)
                }
                Divider {}
                SettingsTile {
                    objectName: "settings_privacy"
                    icon: "policy"
                    title: qsTrId("privacyPolicy")
                    mark: "open"
                    onActivated: snackBar.show(qsTrId("comingSoon"), 2000)
                }
                Divider {}
                SettingsTile {
                    objectName: "settings_help"
                    icon: "help"
                    title: qsTrId("help")
                    onActivated: Router.push("/help")
                }
            }

            SettingsSection {
                title: qsTrId("account")
                headerDelay: 500
                cardDelay: 550
                Layout.fillWidth: true

                SettingsTile {
                    objectName: "settings_logout"
                    icon: "logout"
                    title: qsTrId("logout")
                    titleColor: screen.theme.error
                    iconColor: screen.theme.error
                    titleBold: true
                    mark: ""
                    onActivated: logoutDialog.openFrom(this)
                }
            }

            Item { implicitHeight: 72 }
        }
    }

    ChoiceDialog {
        id: themeDialog
        objectName: "theme_dialog"
        title: qsTrId("theme")
        current: Settings.themeMode
        options: [
            { value: "light", title: qsTrId("light"), icon: "sun" },
            { value: "dark", title: qsTrId("dark"), icon: "moon" },
            { value: "system", title: qsTrId("system"), icon: "settings_suggest" }
        ]
        onChosen: (value) => Settings.setThemeMode(value)
    }

    ChoiceDialog {
        id: languageDialog
        objectName: "language_dialog"
        title: qsTrId("language")
        current: model.languageCode === "ar" ? "ar" : "en"
        options: [
            { value: "en", title: qsTrId("english"), subtitle: "English" },
            { value: "ar", title: qsTrId("arabic"), subtitle: "العربية" }
        ]
        onChosen: (value) => model.chooseLanguage(value)
    }

    LogoutDialog {
        id: logoutDialog
        onConfirmed: model.signOut()
    }

    SnackBarHost {
        id: snackBar
    }
}
