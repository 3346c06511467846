import QtQuick
import Halvex

// The account status as a pill: the status colour tinted over the surface, with the ink
// that reads on that tint.
Rectangle {
    id: chip
    objectName: "account_status"

    property string status: "unknown"
    readonly property var theme: AppTheme.data
    readonly property color base: status === "active" ? theme.success
                                  : status === "expired" ? theme.error : theme.textMuted
    readonly property string textKey: ({ active: "statusActive", suspended: "statusSuspended",
                                         expired: "statusExpired" })[status] || "statusUnknown"

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 12
    radius: 20
    color: Colors.tint(base, 0.12, theme.surface)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label
        objectName: "account_status_text"
        anchors.centerIn: parent
        text: qsTrId(chip.textKey)
        color: Colors.onTint(chip.base, 0.12, chip.theme.surface)
        font.pixelSize: 13
        font.bold: true
    }
}
