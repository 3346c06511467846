import QtQuick
import Halvex

// The server search: a dense field with a search icon and, while it holds text, a clear
// button. Arrow keys may leave it when `arrowExit` is set.
AppTextField {
    id: search

    property bool arrowExit: false

    objectName: "vpn_search"
    dense: true
    icon: "search"
    label: qsTrId("searchServers")
    input.objectName: "vpn_search_input"
    input.inputMethodHints: Qt.ImhNoPredictiveText
    input.Keys.onPressed: function(event) {
        if (search.arrowExit)
            exit.handle(event);
        if (!event.accepted && event.key === Qt.Key_Escape && search.text !== "") {
            search.text = "";
            event.accepted = true;
        }
    }

    DpadTextFieldExit {
        id: exit
        field: search.input
    }

    IconButton {
        objectName: "vpn_search_clear"
        visible: search.text !== ""
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        icon: "clear"
        iconSize: 18
        label: qsTrId("clearSearch")
        theme: search.theme
        onActivated: {
            search.text = "";
            search.input.forceActiveFocus();
        }
    }
}
