import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The lesson's overview: title and module, quick volume presets, the offline-download card
// and how the lesson is being played.
Flickable {
    id: page
    objectName: "overviewTab"
    required property VideoPlayerController controller
    required property LessonDownloadController downloads
    property var video: ({})
    property var module: ({})
    property var downloadEntry: null
    signal notice(string text, string kind)
    signal doneWithKeyboard()

    readonly property var theme: ThemeProvider.theme
    // The engine's volume as it reports it; 100 until there is an engine.
    readonly property real volume: controller.player ? controller.player.volume : 100
    readonly property bool boosted: Math.round(volume) > 100

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 32
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: page.width - 32
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "overviewTitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.video.title || ""
                font.pixelSize: 20
                font.bold: true
                color: page.theme.textPrimary
            }
            Label {
                objectName: "overviewModule"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Module: " + (page.module.title || "")
                color: page.theme.textSecondary
            }
        }

        LessonCard {
            id: audioCard
            objectName: "audioCard"
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label { textFormat: Text.PlainText; text: "♫"; font.pixelSize: 18; color: page.theme.accentText }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: "Audio & Loudness Controls"
                    font.bold: true
                    color: page.theme.textPrimary
                }
                Rectangle {
                    readonly property color tone: page.boosted ? page.theme.warningText : page.theme.accentText
                    radius: 10
                    implicitWidth: volumeBadge.implicitWidth + 16
                    implicitHeight: 24
                    color: Qt.rgba(tone.r, tone.g, tone.b, 0.15)
                    Label {
                        id: volumeBadge
                        objectName: "volumeBadge"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: Math.round(page.volume) + (page.boosted ? "% (Boost)" : "%")
                        color: parent.tone
                        font.pixelSize: 12
                        font.bold: true
                    }
                }
            }
            RowLayout {
                id: presets
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    id: presetChips
                    model: [50, 100, 150, 200]
                    delegate: AbstractButton {
                        id: chip
                        required property int modelData
                        readonly property color tone: modelData > 100 ? page.theme.warningText : page.theme.accentText
                        objectName: "overviewPreset_" + modelData
                        // One share each: grown from their texts, the boosted chips came out wider.
                        Layout.preferredWidth: (audioCard.width - 2 * audioCard.padding - presets.spacing * (presetChips.count - 1))
                                               / presetChips.count
                        implicitHeight: 34
                        focusPolicy: Qt.TabFocus
                        text: modelData + (modelData > 100 ? "% ⚡" : "%")
                        Accessible.name: "Volume " + modelData + "%"
                        enabled: page.controller.player !== null
                        onClicked: page.controller.player.volume = modelData
                        contentItem: Label {
                            textFormat: Text.PlainText
                            text: chip.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.bold: true
                            color: chip.tone
                        }
                        background: Rectangle {
                            radius: 8
                            color: Qt.rgba(chip.tone.r, chip.tone.g, chip.tone.b, chip.down ? 0.25 : 0.12)
                            border.color: chip.visualFocus ? chip.tone : "transparent"
                            border.width: 2
                        }
                    }
                }
            }
            Repeater {
                model: ["Dynamic Loudness (+20dB) Active", "Dual Stereo (Both Ears) Active"]
                delegate: RowLayout {
                    id: feature
                    required property string modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 8
                    // Held at the top: a wrapped line next to it made the layout leave the mark lower,
                    // on the line below.
                    Label {
                        objectName: "featureCheck_" + feature.index
                        Layout.alignment: Qt.AlignTop
                        textFormat: Text.PlainText
                        text: "✓"
                        color: page.theme.accentText
                        font.bold: true
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        objectName: "featureText_" + feature.index
                        text: feature.modelData
                        color: page.theme.textSecondary
                        font.pixelSize: 13
                    }
                }
            }
        }

        DownloadCard {
            Layout.fillWidth: true
            downloads: page.downloads
            video: page.video
            entry: page.downloadEntry
            onNotice: (text, kind) => page.notice(text, kind)
            onDoneWithKeyboard: page.doneWithKeyboard()
        }

        LessonCard {
            objectName: "playbackCard"
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label { textFormat: Text.PlainText; text: "◆"; font.pixelSize: 16; color: page.theme.accentText }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "DRM Protected Stream"
                    font.bold: true
                    color: page.theme.textPrimary
                }
            }
            Label {
                objectName: "playbackModeText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.controller.offlinePlayback
                      ? "This lecture is running in offline zero-plaintext RAM chunk decryption mode. No decrypted file exists on disk."
                      : "This lecture is streaming securely online with real-time dynamic watermark forensics."
                color: page.theme.textSecondary
                font.pixelSize: 13
            }
        }
    }
}
