import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// The problem report, shown read-only before it leaves: the user reads what will be
// shared, then copies or saves it (`action` "copy" or "save"), or cancels. The action's
// button has the focus when the dialog opens, so Enter does what the user asked for.
Popup {
    id: dialog
    objectName: "diagnostics_dialog"

    readonly property var theme: AppTheme.data
    property string action: "copy"
    property string report
    // The element that opened the dialog; it gets the focus back when the dialog closes.
    property Item opener

    signal accepted()

    function openWith(item, kind, text) {
        opener = item;
        action = kind;
        report = text;
        open();
    }
    onClosed: if (opener) opener.forceActiveFocus(Qt.TabFocusReason)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(720, parent.width - 48) : 600
    height: parent ? Math.min(640, parent.height - 48) : 500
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

    onOpened: actionButton.forceActiveFocus()

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: L10n.isRightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTrId("diagnostics")

        Text {
            text: qsTrId("diagnostics")
            color: dialog.theme.textPrimary
            font.pixelSize: dialog.theme.headlineSmall
            font.bold: true
            Layout.fillWidth: true
        }
        Text {
            text: qsTrId("diagnosticsReview")
            color: dialog.theme.textMuted
            font.pixelSize: dialog.theme.bodyLarge
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: 8
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 16
            clip: true
            TextArea {
                objectName: "diagnostics_text"
                text: dialog.report
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: false
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: 12
                color: dialog.theme.textPrimary
                // The report is English log text: it reads left to right in any language.
                horizontalAlignment: TextEdit.AlignLeft
                LayoutMirroring.enabled: false
                background: Rectangle {
                    color: dialog.theme.surfaceVariant
                    radius: 12
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.topMargin: 16
            Layout.alignment: Qt.AlignRight
            DialogButton {
                objectName: "diagnostics_cancel"
                flat: true
                text: qsTrId("cancel")
                onActivated: dialog.close()
            }
            DialogButton {
                id: actionButton
                objectName: "diagnostics_" + dialog.action
                primary: true
                text: dialog.action === "save" ? qsTrId("save") : qsTrId("copy")
                onActivated: {
                    dialog.close();
                    dialog.accepted();
                }
            }
        }
    }
}
