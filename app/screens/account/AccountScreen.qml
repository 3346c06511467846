import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// The signed-in account: who it is, its status, expiry and membership dates, why a
// blocked account cannot connect, and the way to Help. The top bar leads to Settings.
Rectangle {
    id: screen
    objectName: "AccountScreen"

    readonly property var theme: AppTheme.data
    // "loading", "failed", "empty" or "loaded".
    readonly property string phase: UserProfile.errorMessage !== "" && !UserProfile.loading ? "failed"
                                     : UserProfile.hasProfile ? "loaded"
                                     : UserProfile.loading ? "loading" : "empty"
    readonly property string status: UserProfile.status
    readonly property string blockedKey: ({ suspended: "accountSuspendedMessage", expired: "accountExpiredMessage",
                                            unknown: "accountInactiveMessage" })[status] || ""

    color: theme.background

    component Divider: Rectangle {
        implicitHeight: 1
        color: screen.theme.outline
        Layout.fillWidth: true
    }
    component Card: Rectangle {
        color: screen.theme.surface
        radius: 20
        border.color: screen.theme.outline
        border.width: 1
        Layout.fillWidth: true
    }

    function date(time) {
        return AccountDates.format(time, L10n.languageCode);
    }

    TitleTopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: qsTrId("account")
        actionIcon: "settings"
        actionLabel: qsTrId("settings")
        actionObjectName: "account_settings"
        onAction: Router.push("/settings")
    }

    Item {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        SkeletonLoader {
            objectName: "account_loading"
            visible: screen.phase === "loading"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
        }

        ErrorRetryWidget {
            objectName: "account_error"
            visible: screen.phase === "failed" || screen.phase === "empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 480)
            message: screen.phase === "failed" ? UserProfile.errorMessage : qsTrId("unableToLoadProfile")
            icon: "error"
            onRetry: UserProfile.invalidate()
        }

        Flickable {
            id: scroller
            visible: screen.phase === "loaded"
            anchors.fill: parent
            contentHeight: list.implicitHeight + 16
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: list
                y: 8
                width: Math.min(scroller.width - 32, 640)
                x: (scroller.width - width) / 2
                spacing: 16

                Entrance {
                    duration: 400
                    fromY: 0.05
                    Layout.fillWidth: true
                    implicitHeight: identity.implicitHeight

                    Card {
                        id: identity
                        width: parent.width
                        implicitHeight: identityColumn.implicitHeight + 48

                        ColumnLayout {
                            id: identityColumn
                            anchors.fill: parent
                            anchors.margins: 24
                            spacing: 16

                            Rectangle {
                                width: 80
                                height: 80
                                radius: 40
                                color: screen.theme.brandFill
                                Layout.alignment: Qt.AlignHCenter
                                Text {
                                    objectName: "account_initial"
                                    anchors.centerIn: parent
                                    text: UserProfile.username.length > 0 ? UserProfile.username.charAt(0).toLocaleUpperCase() : "?"
                                    color: screen.theme.onBrandFill
                                    font.pixelSize: 28
                                    font.bold: true
                                }
                            }
                            Text {
                                objectName: "account_username"
                                text: UserProfile.username
                                color: screen.theme.textPrimary
                                font.pixelSize: screen.theme.headlineSmall
                                font.bold: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WrapAnywhere
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                            }
                        }
                    }
                }

                Entrance {
                    delay: 100
                    duration: 400
                    fromY: 0.05
                    Layout.fillWidth: true
                    implicitHeight: details.implicitHeight

                    Card {
                        id: details
                        width: parent.width
                        implicitHeight: detailsColumn.implicitHeight + 16

                        ColumnLayout {
                            id: detailsColumn
                            anchors.fill: parent
                            anchors.leftMargin: 20
                            anchors.rightMargin: 20
                            anchors.topMargin: 8
                            anchors.bottomMargin: 8
                            spacing: 0

                            DetailRow {
                                label: qsTrId("accountStatus")
                                StatusChip { status: screen.status }
                            }
                            Divider {}
                            DetailRow {
                                label: qsTrId("expires")
                                Text {
                                    objectName: "account_expires"
                                    text: UserProfile.hasExpiry ? screen.date(UserProfile.expiresAt) : qsTrId("noExpiry")
                                    color: screen.theme.textPrimary
                                    font.pixelSize: screen.theme.bodyMedium
                                    font.weight: Font.DemiBold
                                }
                            }
                            Divider { visible: memberSince.visible }
                            DetailRow {
                                id: memberSince
                                objectName: "account_member_since"
                                visible: !isNaN(UserProfile.createdAt.getTime())
                                label: qsTrId("memberSince")
                                Text {
                                    objectName: "account_created"
                                    text: memberSince.visible ? screen.date(UserProfile.createdAt) : ""
                                    color: screen.theme.textPrimary
                                    font.pixelSize: screen.theme.bodyMedium
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "account_blocked_message"
                    visible: screen.status !== "active" && screen.blockedKey !== ""
                    color: screen.theme.surface
                    radius: 16
                    border.color: screen.theme.outline
                    border.width: 1
                    implicitHeight: blockedText.implicitHeight + 32
                    Layout.fillWidth: true

                    Text {
                        id: blockedText
                        anchors.fill: parent
                        anchors.margins: 16
                        text: screen.blockedKey !== "" ? qsTrId(screen.blockedKey) : ""
                        color: screen.theme.textPrimary
                        font.pixelSize: screen.theme.bodyMedium
                        font.weight: Font.DemiBold
                        lineHeight: 1.35
                        wrapMode: Text.Wrap
                    }
                }

                Entrance {
                    delay: 200
                    duration: 400
                    fromY: 0.05
                    Layout.fillWidth: true
                    implicitHeight: helpCard.implicitHeight

                    Card {
                        id: helpCard
                        width: parent.width
                        implicitHeight: helpTile.implicitHeight + 2

                        SettingsTile {
                            id: helpTile
                            objectName: "account_help"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            radius: 20
                            icon: "help"
                            iconColor: screen.theme.brandAccent
                            title: qsTrId("help")
                            titleBold: true
                            subtitle: qsTrId("helpSubtitle")
                            onActivated: Router.push("/help")
                        }
                    }
                }

                Item { implicitHeight: 64 }
            }
        }
    }
}
