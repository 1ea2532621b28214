import QtQuick
import QtQuick.Controls
import Lumivesta.Ui

// The bar at the bottom of the window that tells the student how something went: red for
// failures, green for success, amber for hints to try again. One message at a time; a new
// one replaces the old.
Rectangle {
    id: notice
    objectName: "notice"

    property string text
    property string kind: "error"

    function show(message, noticeKind, durationMs) {
        text = message
        kind = noticeKind || "error"
        timer.interval = durationMs || 4000
        timer.restart()
        opacity = 1
    }
    // Takes the message away at once, e.g. when the student it was for signs out.
    function dismiss() {
        timer.stop()
        opacity = 0
    }

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, label.implicitWidth + 48)
    height: label.implicitHeight + 24
    radius: 8
    z: 1000
    readonly property var theme: ThemeProvider.theme
    color: kind === "success" ? theme.primary : kind === "hint" ? theme.hint : theme.danger
    opacity: 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: label
        objectName: "noticeText"
        textFormat: Text.PlainText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.parent ? notice.parent.width - 80 : implicitWidth)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: notice.text
        color: notice.kind === "success" ? notice.theme.onPrimary : notice.kind === "hint" ? notice.theme.onHint
                                                                                         : notice.theme.onDanger
        font.pixelSize: 14
        font.weight: Font.Medium
    }

    Timer {
        id: timer
        onTriggered: notice.opacity = 0
    }

    MouseArea {
        anchors.fill: parent
        onClicked: notice.opacity = 0
    }
}
