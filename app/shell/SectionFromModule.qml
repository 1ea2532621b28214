import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Shell
import Lumivesta.Ui

// A main section whose screen belongs to another subsystem: loaded by address, so the frame
// does not need that module to build. Until the screen is part of the app, its title shows.
Item {
    id: holder
    property url url
    property string title

    Loader {
        id: loader
        anchors.fill: parent
        source: holder.url
    }

    ColumnLayout {
        anchors.centerIn: parent
        visible: loader.status === Loader.Error || loader.status === Loader.Null
        spacing: 8
        Label {
            objectName: "sectionPlaceholderTitle"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: holder.title
            font.pixelSize: 22
            font.weight: Font.Bold
            color: ThemeProvider.theme.textPrimary
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "This section is not available in this build."
            color: ThemeProvider.theme.textSecondary
        }
    }
}
