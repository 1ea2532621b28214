import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// Says plainly that the app runs without the course service: what is stored on this
// computer still works, streaming does not. Its colours are the theme's, so it reads in both.
Rectangle {
    id: indicator
    objectName: "offlineIndicator"

    property var theme

    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: theme.card
    border.color: theme.cardBorder

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        IconImage {
            source: "icons/cloud-off.svg"
            sourceSize: Qt.size(24, 24)
            color: indicator.theme.textSecondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "offlineIndicatorTitle"
                textFormat: Text.PlainText
                text: "Offline"
                font.pixelSize: 15
                font.weight: Font.Bold
                color: indicator.theme.textPrimary
            }
            Label {
                objectName: "offlineIndicatorText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "No connection to the course service. Downloaded lessons still play; streaming needs a connection."
                color: indicator.theme.textSecondary
            }
        }
    }
}
