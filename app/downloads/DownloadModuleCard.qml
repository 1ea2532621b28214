import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Offline
import Lumivesta.Downloads

// One module of the course downloads list: its number, title, lesson count and "Download
// Chapter", and its lesson rows while open.
Rectangle {
    id: card

    required property int number
    required property string title
    required property string moduleKey
    required property var videos
    required property int videoCount
    required property CourseDownloadsController controller

    readonly property var theme: ThemeProvider.theme
    property bool expanded: false

    // What the header offers, read again whenever the downloads change: no "Download
    // Chapter" once every lesson is stored, nothing at all for a chapter without lessons.
    property var chapter: ({ offerDownload: false, allStored: false })
    function refreshChapter() {
        if (controller)
            chapter = controller.chapterState(videos)
    }
    onControllerChanged: refreshChapter()
    onVideosChanged: refreshChapter()
    Component.onCompleted: refreshChapter()
    Connections {
        target: DownloadManager
        function onDownloadsChanged() { card.refreshChapter() }
    }

    objectName: "downloadModuleCard" + number
    implicitHeight: column.implicitHeight
    radius: 14
    color: theme.card
    border.color: theme.cardBorder
    clip: true

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right }
        spacing: 0

        ItemDelegate {
            id: header
            objectName: "downloadModuleHeader" + card.number
            Layout.fillWidth: true
            implicitHeight: 76
            focusPolicy: Qt.StrongFocus
            onClicked: card.expanded = !card.expanded
            Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onRightPressed: card.expanded = true
            Keys.onLeftPressed: card.expanded = false
            Accessible.name: card.title
            background: Rectangle {
                radius: 14
                color: header.visualFocus ? Qt.alpha(card.theme.primary, 0.08) : "transparent"
                border.width: header.visualFocus ? 2 : 0
                border.color: card.theme.primary
            }
            contentItem: RowLayout {
                spacing: 14
                Rectangle {
                    width: 38; height: 38; radius: 19
                    color: Qt.alpha(card.theme.primary, 0.15)
                    Label {
                        objectName: "downloadModuleNumber"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: card.number
                        font.weight: Font.Bold
                        color: card.theme.accentText
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "downloadModuleTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: card.title
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: card.theme.textPrimary
                    }
                    RowLayout {
                        spacing: 10
                        Label {
                            objectName: "downloadModuleCount"
                            textFormat: Text.PlainText
                            text: Wording.count(card.videoCount, "Video", "Videos")
                            font.pixelSize: 12
                            color: card.theme.mutedText
                        }
                        Label {
                            objectName: "chapterStoredLabel" + card.number
                            textFormat: Text.PlainText
                            visible: card.chapter.allStored
                            text: "All lectures downloaded"
                            font.pixelSize: 12
                            color: card.theme.accentText
                        }
                        Button {
                            objectName: "downloadChapterButton" + card.number
                            visible: card.chapter.offerDownload
                            flat: true
                            focusPolicy: Qt.TabFocus
                            text: "Download Chapter"
                            font.pixelSize: 12
                            topInset: 0; bottomInset: 0
                            topPadding: 4; bottomPadding: 4
                            leftPadding: 8; rightPadding: 10
                            implicitHeight: 28
                            icon.source: Qt.resolvedUrl("icons/download.svg")
                            background: Rectangle {
                                radius: 6
                                color: parent.down ? Qt.alpha(card.theme.primary, 0.2) : Qt.alpha(card.theme.primary, 0.1)
                                border.width: parent.visualFocus ? 2 : 0
                                border.color: card.theme.primary
                            }
                            contentItem: IconLabel {
                                spacing: 4
                                icon.source: parent.icon.source
                                icon.width: 14; icon.height: 14
                                icon.color: card.theme.accentText
                                text: parent.text
                                font: parent.font
                                color: card.theme.accentText
                            }
                            Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            onClicked: card.controller.downloadChapter(card.videos, card.title)
                        }
                    }
                }
                IconImage {
                    source: "icons/chevron.svg"
                    sourceSize: Qt.size(20, 20)
                    color: card.theme.mutedText
                    rotation: card.expanded ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: 150 } }
                }
            }
        }

        Repeater {
            model: card.expanded ? card.videos : []
            delegate: DownloadLessonRow {
                required property var modelData
                Layout.fillWidth: true
                video: modelData
                controller: card.controller
                moduleTitle: card.title
            }
        }
    }
}
