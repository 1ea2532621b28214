import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// The card that tells a student without access what enrolling unlocks, above a lecture list:
// an optional course picture, a locked label, a heading, a text, "Enroll Now" and "Refresh".
// Icons come from the caller's module (lockIcon, refreshIcon).
Rectangle {
    id: banner
    objectName: "purchaseBanner"

    readonly property var theme: ThemeProvider.theme
    property url imageSource
    property string label: "COURSE ENROLLMENT REQUIRED"
    property string heading
    property string text
    property url lockIcon
    property url refreshIcon
    signal enrollClicked()
    signal refreshClicked()

    implicitHeight: bannerColumn.implicitHeight
    radius: 16
    color: theme.card
    border.color: Qt.alpha(theme.warning, 0.5)
    clip: true

    ColumnLayout {
        id: bannerColumn
        anchors { left: parent.left; right: parent.right }
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            visible: banner.imageSource.toString() !== ""
            implicitHeight: 150
            color: banner.theme.inset
            radius: 16
            Image {
                anchors.fill: parent
                anchors.margins: 1
                source: banner.imageSource
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 10
            Rectangle {
                radius: 10
                color: Qt.alpha(banner.theme.warning, 0.15)
                implicitWidth: lockRow.implicitWidth + 16
                implicitHeight: lockRow.implicitHeight + 6
                RowLayout {
                    id: lockRow
                    anchors.centerIn: parent
                    spacing: 6
                    IconImage {
                        source: banner.lockIcon
                        sourceSize: Qt.size(14, 14)
                        color: banner.theme.warningText
                    }
                    Label {
                        objectName: "bannerLabel"
                        textFormat: Text.PlainText
                        text: banner.label
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        color: banner.theme.warningText
                    }
                }
            }
            Label {
                objectName: "bannerHeading"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: banner.heading
                wrapMode: Text.Wrap
                font.pixelSize: 18
                font.weight: Font.Bold
                color: banner.theme.textPrimary
            }
            Label {
                objectName: "bannerText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: banner.text
                wrapMode: Text.Wrap
                color: banner.theme.mutedText
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 12
                AccentButton {
                    objectName: "bannerEnrollButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 3
                    text: "Enroll Now"
                    onClicked: banner.enrollClicked()
                }
                Button {
                    objectName: "bannerRefreshButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    text: "Refresh"
                    icon.source: banner.refreshIcon
                    flat: true
                    onClicked: banner.refreshClicked()
                }
            }
        }
    }
}
