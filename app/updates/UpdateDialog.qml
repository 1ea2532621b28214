import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Updates

// Offers a newer release of the app. One in the window; the service says when to open it.
Dialog {
    id: dialog
    objectName: "updateDialog"

    property string heading
    property string message
    property url downloadUrl

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    // However it closes, a later check may open it again.
    onClosed: InAppUpdateService.dialogClosed()

    Connections {
        target: InAppUpdateService
        function onUpdateDialogRequested(title, text, url) {
            dialog.heading = title
            dialog.message = text
            dialog.downloadUrl = url
            dialog.open()
        }
    }

    contentItem: ColumnLayout {
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: Qt.alpha(ThemeProvider.theme.primary, 0.15)
            Image {
                anchors.centerIn: parent
                source: "icons/system-update.svg"
                sourceSize: Qt.size(32, 32)
            }
        }
        Label {
            objectName: "updateTitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.heading
            font.pixelSize: 18
            font.weight: Font.Bold
        }
        Label {
            objectName: "updateMessage"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.message
            opacity: 0.8
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Button {
                objectName: "updateLaterButton"
                flat: true
                text: "Later"
                font.capitalization: Font.MixedCase
                onClicked: dialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            AccentButton {
                objectName: "updateDownloadButton"
                text: "Download && Update" // "&&": a single one would mark a mnemonic
                font.capitalization: Font.MixedCase
                onClicked: {
                    dialog.close()
                    InAppUpdateService.openDownload(dialog.downloadUrl)
                }
            }
        }
    }
}
