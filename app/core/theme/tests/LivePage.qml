import QtQuick
import Halvex

// A small page that uses every kind of theme role and several texts, for the live
// redraw test and the palette screenshots.
Rectangle {
    id: page
    objectName: "page"
    width: 420
    height: 640
    color: AppTheme.data.background
    LayoutMirroring.enabled: L10n.isRightToLeft
    LayoutMirroring.childrenInherit: true

    readonly property var t: AppTheme.data

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        Text {
            objectName: "title"
            width: parent.width
            text: qsTrId("authenticateToAccess")
            color: page.t.textPrimary
            font.pixelSize: page.t.headlineSmall
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            objectName: "subtitle"
            width: parent.width
            text: qsTrId("signInSubtitle")
            color: page.t.textMuted
            font.pixelSize: page.t.bodyMedium
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }

        Rectangle {
            objectName: "usernameField"
            width: parent.width
            height: 52
            radius: page.t.fieldRadius
            color: page.t.fieldFill
            border.color: page.t.fieldFocusedBorder
            border.width: page.t.fieldFocusedBorderWidth
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: qsTrId("username")
                color: page.t.fieldFocusedLabel
                font.pixelSize: page.t.bodyLarge
                font.weight: Font.DemiBold
            }
        }

        Rectangle {
            objectName: "connectButton"
            width: parent.width
            height: 48
            radius: page.t.buttonRadius
            color: page.t.buttonFill
            border.color: page.t.buttonBorder
            border.width: page.t.buttonBorderWidth
            Text {
                objectName: "connectLabel"
                anchors.centerIn: parent
                text: qsTrId("connect")
                color: page.t.buttonText
                font.pixelSize: page.t.titleMedium
                font.bold: true
            }
        }

        Row {
            spacing: 12
            Rectangle {
                width: 180
                height: 44
                radius: page.t.buttonRadius
                color: "transparent"
                border.color: page.t.outlinedButtonBorder
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: qsTrId("disconnect")
                    color: page.t.outlinedButtonText
                    font.pixelSize: page.t.labelLarge
                }
            }
            Text {
                objectName: "helpLink"
                height: 44
                verticalAlignment: Text.AlignVCenter
                text: qsTrId("getHelp")
                color: page.t.textButton
                font.pixelSize: page.t.labelLarge
                font.bold: true
            }
        }

        Row {
            spacing: 12
            Rectangle {
                objectName: "switchTrack"
                width: 52
                height: 30
                radius: 15
                color: page.t.switchTrackOn
                Rectangle {
                    width: 22
                    height: 22
                    radius: 11
                    x: page.LayoutMirroring.enabled ? 4 : parent.width - width - 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: page.t.switchThumbOn
                }
            }
            Text {
                height: 30
                verticalAlignment: Text.AlignVCenter
                text: qsTrId("autoConnect")
                color: page.t.textPrimary
                font.pixelSize: page.t.bodyLarge
            }
        }

        Row {
            spacing: 8
            Repeater {
                model: ["all", "location", "protocol"]
                Rectangle {
                    required property string modelData
                    required property int index
                    width: chipText.implicitWidth + 28
                    height: 34
                    radius: page.t.chipRadius
                    color: index === 0 ? page.t.chipSelected : page.t.chip
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: qsTrId(parent.modelData)
                        color: page.t.textPrimary
                        font.pixelSize: page.t.labelLarge
                    }
                }
            }
        }

        Rectangle {
            objectName: "card"
            width: parent.width
            height: 92
            radius: page.t.cardRadius
            color: page.t.card
            border.color: page.t.cardBorder
            border.width: 1
            Column {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 6
                Text {
                    objectName: "statusText"
                    text: qsTrId("connected")
                    color: page.t.success
                    font.pixelSize: page.t.titleLarge
                    font.bold: true
                }
                Text {
                    text: qsTrId("accountSuspendedTitle")
                    color: page.t.error
                    font.pixelSize: page.t.bodyMedium
                }
                Text {
                    text: qsTrId("autoConnectDesktopHint")
                    color: page.t.bodySmallColor
                    font.pixelSize: page.t.bodySmall
                }
            }
        }

        Rectangle {
            objectName: "snackBar"
            width: parent.width
            height: 44
            radius: page.t.snackBarRadius
            color: page.t.snackBar
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: qsTrId("copied")
                color: page.t.snackBarText
                font.pixelSize: page.t.bodyMedium
            }
        }

        Rectangle {
            objectName: "navBar"
            width: parent.width
            height: 64
            color: page.t.navBackground
            border.color: page.t.divider
            border.width: 1
            Row {
                anchors.centerIn: parent
                spacing: 18
                Repeater {
                    model: ["vpn", "account", "settings"]
                    Rectangle {
                        required property string modelData
                        required property int index
                        width: 110
                        height: 44
                        radius: 22
                        color: index === 0 ? page.t.navIndicator : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: qsTrId(parent.modelData)
                            color: parent.index === 0 ? page.t.navSelectedLabel : page.t.navLabel
                            font.pixelSize: page.t.labelMedium
                            font.bold: parent.index === 0
                        }
                    }
                }
            }
        }
    }
}
