import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Ui

// In place of the player when the student may not watch the lesson.
Rectangle {
    id: root
    objectName: "lockedPanel"
    // In place of the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme
    color: theme.background
    signal refresh()
    signal goBack()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 56
            height: 56
            radius: 28
            color: Qt.alpha(root.theme.warning, 0.18)
            // A padlock: shackle over body.
            Rectangle {
                x: 19; y: 12; width: 18; height: 18; radius: 9
                color: "transparent"; border.color: root.theme.hint; border.width: 3
            }
            Rectangle { x: 15; y: 24; width: 26; height: 20; radius: 4; color: root.theme.hint }
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "Enrolled Student Access Only"
            font.pixelSize: 17
            font.bold: true
            color: root.theme.textPrimary
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: root.theme.textSecondary
            text: "This video lecture is available for registered Lumivesta students. If you have already enrolled on the web portal, tap below to refresh your access status."
        }
        AccentButton {
            objectName: "refreshAccess"
            Layout.alignment: Qt.AlignHCenter
            text: "Refresh Access Status"
            onClicked: root.refresh()
        }
        Button {
            objectName: "lockedGoBack"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: "Go Back"
            onClicked: root.goBack()
        }
    }
}
