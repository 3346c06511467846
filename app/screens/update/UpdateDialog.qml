import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// The modal update dialog: the offer, the download with its progress, the started setup
// and failures. Everything it shows and does comes from its model; a tap outside never
// closes it, and Escape acts as Later (or Cancel while downloading) unless the update is
// mandatory.
Popup {
    id: dialog
    objectName: "update_dialog"

    property UpdateDialogModel model
    readonly property var t: AppTheme.data
    readonly property string stage: model ? model.stage : "prompt"
    readonly property bool optional: model ? !model.required : true
    // This system cannot install the update from the answer: the offer opens the
    // provider's download page instead of downloading.
    readonly property bool pageOnly: model ? model.offersDownloadPage : false

    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    padding: 24

    background: Rectangle {
        color: dialog.t.surface
        radius: 20
        border.color: dialog.t.controlOutline
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    // The button that takes focus in each stage.
    function focusFirstButton() {
        const first = stage === "downloading" ? cancelButton
                    : stage === "prompt" ? (pageOnly ? pageButton : nowButton)
                    : stage === "launched" ? reopenButton : retryButton;
        first.forceActiveFocus();
    }
    onOpened: focusFirstButton()
    onStageChanged: Qt.callLater(focusFirstButton)

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: L10n.isRightToLeft
        LayoutMirroring.childrenInherit: true
        objectName: "update_dialog_content"
        spacing: 0
        Keys.onEscapePressed: dialog.model.requestClose()
        Keys.onBackPressed: dialog.model.requestClose()

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            AppIcon {
                name: "system_update"
                color: dialog.t.brandAccent
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Text {
                objectName: "update_title"
                text: qsTrId("updateAvailable")
                color: dialog.t.textPrimary
                font.pixelSize: 22
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.preferredHeight: Math.min(contentHeight, 1000)
            Layout.fillHeight: true
            Layout.minimumHeight: Math.min(contentHeight, 60)
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            ColumnLayout {
                id: body
                width: scroller.width
                spacing: 0

                // prompt
                Text {
                    objectName: "update_version_line"
                    visible: dialog.stage === "prompt"
                    text: qsTrId("updateVersionLine").replace("{new}", dialog.model ? dialog.model.newVersion : "")
                                                     .replace("{current}", dialog.model ? dialog.model.currentVersion : "")
                    color: dialog.t.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "update_notes"
                    visible: dialog.stage === "prompt" && text !== ""
                    text: dialog.model ? dialog.model.notes : ""
                    color: dialog.t.textMuted
                    font.pixelSize: 15
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    maximumLineCount: 8
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                }
                Text {
                    objectName: "update_required_note"
                    visible: dialog.stage === "prompt" && !dialog.optional
                    text: qsTrId("updateRequiredNote")
                    color: dialog.t.textPrimary
                    font.pixelSize: 15
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                }

                // downloading
                Text {
                    objectName: "update_progress_label"
                    visible: dialog.stage === "downloading"
                    text: qsTrId("updateDownloading")
                          + (dialog.model && dialog.model.percent >= 0 ? " " + dialog.model.percent + "%" : "")
                    color: dialog.t.textPrimary
                    font.pixelSize: 15
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                UpdateProgressBar {
                    objectName: "update_progress"
                    visible: dialog.stage === "downloading"
                    value: dialog.model && dialog.model.total > 0 ? dialog.model.received / dialog.model.total : -1
                    track: dialog.t.outline
                    fill: dialog.t.brandAccent
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                }
                Text {
                    objectName: "update_size"
                    visible: dialog.stage === "downloading"
                    text: dialog.model ? dialog.model.sizeText : ""
                    color: dialog.t.textMuted
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                }

                // launched
                Text {
                    objectName: "update_launched"
                    visible: dialog.stage === "launched"
                    text: qsTrId("updateInstallerOpened")
                    color: dialog.t.textPrimary
                    font.pixelSize: 15
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                // failed
                RowLayout {
                    visible: dialog.stage === "failed"
                    spacing: 10
                    Layout.fillWidth: true
                    AppIcon {
                        name: "error"
                        color: dialog.t.error
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        objectName: "update_error"
                        text: dialog.model && dialog.model.failureKey !== "" ? qsTrId(dialog.model.failureKey) : ""
                        color: dialog.t.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        lineHeight: 1.4
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                // The address to fetch it by hand, after a start or a failure, and the
                // download page that is the whole offer when this system cannot install it.
                ColumnLayout {
                    visible: dialog.stage === "launched" || dialog.stage === "failed"
                             || (dialog.stage === "prompt" && dialog.pageOnly)
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    Text {
                        objectName: "update_manual_hint"
                        text: dialog.pageOnly ? qsTrId("updateDownloadPageHint") : qsTrId("updateManualHintDesktop")
                        color: dialog.t.textMuted
                        font.pixelSize: 15
                        lineHeight: 1.4
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Rectangle {
                        color: dialog.t.surfaceVariant
                        border.color: dialog.t.controlOutline
                        radius: 10
                        implicitHeight: address.implicitHeight + 24
                        Layout.fillWidth: true
                        Text {
                            id: address
                            objectName: "update_manual_address"
                            anchors.fill: parent
                            anchors.margins: 12
                            text: dialog.model ? dialog.model.downloadAddress : ""
                            color: dialog.t.textPrimary
                            font.pixelSize: 18
                            font.weight: Font.ExtraBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WrapAnywhere
                            textFormat: Text.PlainText
                        }
                    }
                }
            }
        }

        Flow {
            id: buttons
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 12
            layoutDirection: Qt.RightToLeft  // mirrored in right-to-left languages

            // In reading order from the end: primary first, then the secondary one.
            DialogButton {
                id: nowButton
                objectName: "update_now"
                visible: dialog.stage === "prompt" && !dialog.pageOnly
                primary: true
                text: qsTrId("updateNow")
                onActivated: dialog.model.updateNow()
            }
            DialogButton {
                id: pageButton
                objectName: "update_download_page"
                visible: dialog.stage === "prompt" && dialog.pageOnly
                primary: true
                text: qsTrId("updateOpenDownloadPage")
                onActivated: dialog.model.openDownloadPage()
            }
            DialogButton {
                id: reopenButton
                objectName: "update_reopen"
                visible: dialog.stage === "launched"
                primary: true
                text: qsTrId("updateOpenInstallerAgain")
                onActivated: dialog.model.install()
            }
            DialogButton {
                id: retryButton
                objectName: "update_retry"
                visible: dialog.stage === "failed"
                primary: true
                text: qsTrId("updateTryAgain")
                onActivated: dialog.model.updateNow()
            }
            DialogButton {
                id: cancelButton
                objectName: "update_cancel"
                visible: dialog.stage === "downloading"
                text: qsTrId("cancel")
                onActivated: dialog.model.cancelDownload()
            }
            DialogButton {
                objectName: "update_later"
                visible: dialog.optional && dialog.stage !== "downloading"
                text: qsTrId("updateLater")
                onActivated: dialog.model.later()
            }
        }
    }

    Connections {
        target: dialog.model
        function onCloseRequested() { dialog.close() }
    }
}
