import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// Help: the support website and e-mail that the provider publishes, each opened in the
// system's handler or copied; and the problem report, shown to the user before it is
// copied or saved. Escape leaves the screen; on opening, the first element takes the focus.
Rectangle {
    id: screen
    objectName: "HelpScreen"

    readonly property var theme: AppTheme.data
    readonly property string website: Brand.hasSupportUrl ? Brand.supportUrl.trim() : ""
    readonly property string email: Brand.hasSupportEmail ? Brand.supportEmail.trim() : ""

    color: theme.background

    // Opens the contact; when nothing opens it, copies it instead.
    function openOrCopy(link, value) {
        if (link.toString() !== "" && HelpContacts.open(link))
            return;
        copy(value);
    }
    function copy(value) {
        HelpContacts.copy(value);
        toast(qsTrId("copied"));
    }
    function toast(message) {
        snackBar.show(message, 2000);
    }
    // Gathers the report, then shows it for review before `kind` ("copy" or "save").
    function review(button, kind) {
        gathering = true;
        HelpDiagnostics.gather().then(function(report) {
            gathering = false;
            diagnosticsDialog.openWith(button, kind, report);
        });
    }
    function finish(kind, report) {
        if (kind === "copy") {
            HelpDiagnostics.copy(report);
            toast(qsTrId("copied"));
            return;
        }
        const outcome = HelpDiagnostics.save(report);
        if (outcome === "saved")
            toast(qsTrId("diagnosticsSaved"));
        else if (outcome === "failed")
            toast(qsTrId("diagnosticsSaveFailed"));
    }

    property bool gathering: false

    Keys.onEscapePressed: Router.pop()
    Component.onCompleted: firstElement.forceActiveFocus(Qt.TabFocusReason)
    readonly property Item firstElement: website !== "" ? websiteCard.firstElement
                                       : email !== "" ? emailCard.firstElement : copyDiagnostics

    TitleTopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: qsTrId("help")
        showBack: true
        onBack: Router.pop()
    }

    Flickable {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: list.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: list
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            HelpContactCard {
                id: websiteCard
                objectName: "help_support_url"
                visible: screen.website !== ""
                icon: "globe"
                title: qsTrId("supportWebsite")
                value: screen.website
                Layout.fillWidth: true
                onOpen: screen.openOrCopy(HelpContacts.websiteLink(screen.website), screen.website)
                onCopy: screen.copy(screen.website)
            }
            HelpContactCard {
                id: emailCard
                objectName: "help_support_email"
                visible: screen.email !== ""
                icon: "mail"
                title: qsTrId("emailSupport")
                value: screen.email
                Layout.fillWidth: true
                onOpen: screen.openOrCopy(HelpContacts.mailLink(screen.email), screen.email)
                onCopy: screen.copy(screen.email)
            }
            Text {
                objectName: "help_empty"
                visible: screen.website === "" && screen.email === ""
                text: qsTrId("noSupportContacts")
                color: screen.theme.textMuted
                font.pixelSize: screen.theme.bodyLarge
                lineHeight: 1.4
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 48
                Layout.bottomMargin: 48
            }

            // The problem report for the provider's support.
            Text {
                text: qsTrId("diagnostics")
                color: screen.theme.textPrimary
                font.pixelSize: screen.theme.titleMedium
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                Layout.topMargin: 12
            }
            Text {
                text: qsTrId("diagnosticsSubtitle")
                color: screen.theme.textMuted
                font.pixelSize: screen.theme.bodyMedium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                DialogButton {
                    id: copyDiagnostics
                    objectName: "help_copy_diagnostics"
                    text: qsTrId("copyDiagnostics")
                    enabled: !screen.gathering
                    onActivated: screen.review(copyDiagnostics, "copy")
                }
                DialogButton {
                    id: saveDiagnostics
                    objectName: "help_save_diagnostics"
                    text: qsTrId("saveDiagnostics")
                    enabled: !screen.gathering
                    onActivated: screen.review(saveDiagnostics, "save")
                }
            }
        }
    }

    DiagnosticsDialog {
        id: diagnosticsDialog
        onAccepted: screen.finish(action, report)
    }

    SnackBarHost {
        id: snackBar
    }
}
