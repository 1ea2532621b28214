import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback
import Lumivesta.Offline

// The lesson's offline copy: what its download entry is doing, and the actions it allows.
// The buttons do not wait for the manager; the card follows the entry as the manager changes it.
LessonCard {
    id: card
    objectName: "downloadCard"
    required property LessonDownloadController downloads
    property var video: ({})
    property var entry: null
    signal notice(string text, string kind)
    signal doneWithKeyboard()

    readonly property string status: entry ? entry.status : "idle"
    readonly property bool running: status === "queued" || status === "downloading"
    readonly property real progress: entry ? entry.progress : 0
    readonly property int percent: Math.floor(progress * 100)

    // An action button of the card, outlined in the theme's divider.
    component CardAction: CardButton {
        focusPolicy: Qt.TabFocus
        implicitHeight: 36
        fillColor: card.theme.card
        borderColor: card.theme.divider
        textColor: card.theme.textPrimary
        Layout.fillWidth: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Item {
            implicitWidth: 24
            implicitHeight: 24
            Layout.alignment: Qt.AlignTop
            BusyIndicator {
                anchors.fill: parent
                visible: card.running
                running: visible
                Material.accent: card.theme.infoText
            }
            Label {
                anchors.centerIn: parent
                visible: !card.running
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                text: card.status === "paused" ? "‖" : card.status === "failed" ? "⚠"
                    : card.status === "completed" ? "✓" : "⬇"
                color: card.status === "paused" ? card.theme.warningText
                     : card.status === "failed" ? card.theme.errorText : card.theme.accentText
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "downloadCardTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: card.theme.textPrimary
                    text: card.running ? "Downloading Lecture (" + card.percent + "%)"
                        : card.status === "paused" ? "Download Paused (" + card.percent + "%)"
                        : card.status === "failed" ? "Download Interrupted"
                        : card.status === "completed" ? "Downloaded for Offline Viewing"
                        : "Save for Offline Playback"
                }
                Label {
                    objectName: "downloadCardSpeed"
                    textFormat: Text.PlainText
                    visible: card.running && text !== ""
                    text: card.entry ? card.entry.speedText : ""
                    color: card.theme.infoText
                    font.pixelSize: 12
                }
            }
            Label {
                objectName: "downloadCardText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: text !== ""
                font.pixelSize: 13
                color: card.theme.textSecondary
                text: card.status === "failed" ? "Tap Retry to restart downloading."
                    : card.status === "completed" ? "Encrypted DRM file saved locally. Zero-lag RAM playback."
                    : card.running || card.status === "paused" ? ""
                    : "Download encrypted video to watch without internet."
            }
        }

        // Removal and clearing sit at the card's right edge.
        ToolButton {
            objectName: "downloadClear"
            visible: card.status === "failed"
            focusPolicy: Qt.TabFocus
            text: "✕"
            Material.foreground: card.theme.textSecondary
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "Clear"
            Accessible.name: "Clear"
            onClicked: card.downloads.cancelDownload()
        }
        // While the lesson plays from its stored copy the proxy reads that file: the action
        // waits until the lesson is closed or opened online, and says so.
        Item {
            visible: card.status === "completed"
            implicitWidth: removeButton.implicitWidth
            implicitHeight: removeButton.implicitHeight
            HoverHandler { id: removeHover }
            ToolButton {
                id: removeButton
                objectName: "downloadRemove"
                anchors.fill: parent
                enabled: !card.downloads.playingStoredCopy
                focusPolicy: Qt.TabFocus
                text: "⌫"
                font.pixelSize: 18
                Material.foreground: card.theme.errorText
                Accessible.name: "Remove offline file"
                onClicked: removeDialog.open()
            }
            ToolTip.visible: removeHover.hovered || removeButton.visualFocus
            ToolTip.text: removeButton.enabled ? "Remove offline file"
                : "Remove offline file: not while this lesson plays from it. Close the lesson or open it online first."
        }
    }

    ProgressBar {
        objectName: "downloadCardProgress"
        Layout.fillWidth: true
        visible: card.running || card.status === "paused"
        from: 0
        to: 1
        value: card.progress
        indeterminate: card.progress <= 0
        Material.accent: card.status === "paused" ? card.theme.warningText : card.theme.infoText
    }

    AccentButton {
        font.capitalization: Font.MixedCase
        objectName: "downloadStart"
        visible: card.status === "idle"
        Layout.fillWidth: true
        focusPolicy: Qt.TabFocus
        text: "Download"
        onClicked: {
            card.downloads.resumeDownload()
            card.notice("Downloading lecture for offline viewing...", "success")
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: card.running || card.status === "paused"
        spacing: 8
        CardAction {
            objectName: "downloadPause"
            visible: card.running
            text: "Pause"
            onClicked: DownloadManager.pauseDownload(card.video.moduleKey || "", card.video.id || "")
        }
        CardAction {
            objectName: "downloadResume"
            visible: card.status === "paused"
            text: "Resume"
            onClicked: card.downloads.resumeDownload()
        }
        CardAction {
            objectName: "downloadRestart"
            text: "Restart"
            onClicked: card.downloads.restartDownload()
        }
        CardAction {
            objectName: "downloadCancel"
            text: "Cancel"
            onClicked: card.downloads.cancelDownload()
        }
    }

    CardAction {
        objectName: "downloadRetry"
        visible: card.status === "failed"
        text: "Retry"
        onClicked: card.downloads.restartDownload()
    }

    // The stored copy goes only when the student says so: downloading it again takes time
    // and a connection.
    Dialog {
        id: removeDialog
        objectName: "removeOfflineDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(420, parent ? parent.width - 48 : 420)
        padding: 24
        onClosed: card.doneWithKeyboard()

        contentItem: ColumnLayout {
            spacing: 14
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Remove offline file?"
                font.pixelSize: 18
                font.bold: true
                color: card.theme.textPrimary
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "The encrypted copy of \"" + (card.video.title || "") + "\" is deleted from this computer. "
                      + "Watching it offline needs a new download."
                color: card.theme.textSecondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 12
                CardButton {
                    objectName: "removeCancelButton"
                    text: "Cancel"
                    focus: true
                    implicitWidth: 110
                    fillColor: card.theme.surface
                    borderColor: card.theme.divider
                    textColor: card.theme.textPrimary
                    onClicked: removeDialog.close()
                }
                CardButton {
                    objectName: "removeConfirmButton"
                    text: "Remove"
                    implicitWidth: 110
                    fillColor: card.theme.danger
                    textColor: card.theme.onDanger
                    onClicked: {
                        card.downloads.deleteDownload()
                        removeDialog.close()
                    }
                }
            }
        }
        background: Rectangle {
            radius: 16
            color: card.theme.surface
            border.color: card.theme.divider
        }
    }
}
