import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Ui

// What a destination shows while its screen is not part of this build: its title and a plain
// word that it is not here yet. Over the stack it offers the way back; as a main section the
// sidebar is the way out.
Page {
    id: screen
    objectName: "placeholderScreen"

    property int destination: Navigator.Placeholder
    property string heading: Navigator.titleOf(destination)
    readonly property bool overStack: StackView.view !== null

    font.capitalization: Font.MixedCase
    background: Rectangle { color: ThemeProvider.theme.background }

    Keys.onEscapePressed: event => {
        if (screen.overStack) {
            Navigator.back()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
    StackView.onActivated: forceActiveFocus()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        Label {
            objectName: "sectionPlaceholderTitle"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: screen.heading
            font.pixelSize: 22
            font.weight: Font.Bold
            color: ThemeProvider.theme.textPrimary
        }
        Label {
            objectName: "placeholderText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "This section is not available in this build."
            color: ThemeProvider.theme.textSecondary
        }
        AccentButton {
            objectName: "placeholderBackButton"
            visible: screen.overStack
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: "Back"
            onClicked: Navigator.back()
        }
    }
}
