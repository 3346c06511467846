import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvex

// A dialog of radio rows, one per option ({value, title, subtitle, icon}); the current
// one has the focus when it opens. Choosing a row reports it and closes the dialog;
// Escape or a click outside closes it without a choice. Rows are named
// `<dialog objectName>_<value>`.
Popup {
    id: dialog

    property string title
    property var options: []
    property string current
    readonly property var theme: AppTheme.data

    // The element that opened the dialog; it gets the focus back when the dialog closes.
    property Item opener

    signal chosen(string value)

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
    topPadding: 20
    bottomPadding: 24
    leftPadding: 0
    rightPadding: 0

    background: Rectangle {
        color: dialog.theme.surface
        radius: 20
        border.color: dialog.theme.outline
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    onOpened: {
        for (let i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).value === dialog.current)
                focusRow(i);
        }
    }
    function focusedRow() {
        for (let i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).activeFocus)
                return i;
        }
        return -1;
    }
    function focusRow(index) {
        const row = rows.itemAt(Math.max(0, Math.min(rows.count - 1, index)));
        if (row)
            row.forceActiveFocus(Qt.TabFocusReason);
    }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: L10n.isRightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 0
        // Keys the rows leave alone: arrows and Home/End move between the rows.
        Keys.onPressed: (event) => {
            const moves = { [Qt.Key_Up]: dialog.focusedRow() - 1, [Qt.Key_Down]: dialog.focusedRow() + 1,
                            [Qt.Key_Home]: 0, [Qt.Key_End]: rows.count - 1 };
            if (moves[event.key] !== undefined) {
                event.accepted = true;
                dialog.focusRow(moves[event.key]);
            }
        }
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title

        Text {
            text: dialog.title
            color: dialog.theme.textPrimary
            font.pixelSize: dialog.theme.titleLarge
            font.bold: true
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 8
        }

        Repeater {
            id: rows
            model: dialog.options

            DpadActivatable {
                id: row
                required property var modelData
                readonly property string value: modelData.value
                readonly property bool selected: value === dialog.current
                objectName: dialog.objectName + "_" + value
                label: modelData.title
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: selected
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                implicitHeight: Math.max(56, rowTexts.implicitHeight + 20)
                radius: 12
                onActivated: {
                    dialog.close();
                    dialog.chosen(value);
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 16

                    Rectangle {
                        width: 20
                        height: 20
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: row.selected ? dialog.theme.radioSelected : dialog.theme.radioIdle
                        Rectangle {
                            anchors.centerIn: parent
                            visible: row.selected
                            width: 10
                            height: 10
                            radius: 5
                            color: dialog.theme.radioSelected
                        }
                    }
                    AppIcon {
                        visible: (row.modelData.icon || "") !== ""
                        name: row.modelData.icon || ""
                        color: dialog.theme.textMuted
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                    }
                    ColumnLayout {
                        id: rowTexts
                        spacing: 2
                        Layout.fillWidth: true
                        // Both lines start where the interface's reading starts, whatever
                        // the script of their own text (a name in Arabic letters under an
                        // English title); the layout's mirroring turns Left into Right.
                        Text {
                            objectName: row.objectName + "_title"
                            text: row.modelData.title
                            color: dialog.theme.textPrimary
                            font.pixelSize: dialog.theme.bodyLarge
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: row.objectName + "_subtitle"
                            visible: text !== ""
                            text: row.modelData.subtitle || ""
                            color: dialog.theme.textMuted
                            font.pixelSize: dialog.theme.bodyMedium
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
