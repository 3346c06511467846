import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// Help: the support website and e-mail that the provider publishes, each opened in the
// system's handler or copied.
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
        }
    }

    SnackBarHost {
        id: snackBar
    }
}
