import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// Asks before signing out. Cancel has the focus when it opens; Logout reports `confirmed`.
Popup {
    id: dialog
    objectName: "logout_dialog"

    readonly property var theme: AppTheme.data

    // The element that opened the dialog; it gets the focus back when the dialog closes.
    property Item opener

    signal confirmed()

    function openFrom(item) {
        opener = item;
        open();
    }
    onClosed: if (opener) opener.forceActiveFocus(Qt.TabFocusReason)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 48 : 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    background: Rectangle {
        color: dialog.theme.surface
        radius: 20
        border.color: dialog.theme.outline
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    onOpened: cancelButton.forceActiveFocus()

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: L10n.isRightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTrId("logout")

        AppIcon {
            name: "logout"
            color: dialog.theme.error
            mirrored: L10n.isRightToLeft
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: qsTrId("logout")
            color: dialog.theme.textPrimary
            font.pixelSize: dialog.theme.headlineSmall
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 16
        }
        Text {
            objectName: "logout_dialog_text"
            text: qsTrId("logoutConfirm")
            color: dialog.theme.textMuted
            font.pixelSize: dialog.theme.bodyLarge
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 12
        }
        RowLayout {
            spacing: 8
            Layout.topMargin: 24
            Layout.alignment: Qt.AlignRight
            DialogButton {
                id: cancelButton
                objectName: "logout_cancel"
                flat: true
                text: qsTrId("cancel")
                onActivated: dialog.close()
            }
            DialogButton {
                objectName: "logout_confirm"
                primary: true
                fill: "#C62828"
                ink: "white"
                borderColor: "#C62828"
                text: qsTrId("logout")
                onActivated: {
                    dialog.close();
                    dialog.confirmed();
                }
            }
        }
    }
}
