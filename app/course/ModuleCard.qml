import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// One module of the online lecture list: its number, title and lecture count, and its lesson
// rows when expanded.
Rectangle {
    id: card

    required property int number
    required property string title
    required property string moduleKey
    required property var videos
    required property int videoCount

    property var theme
    property color mutedText
    property bool expanded: false
    property bool streamEnabled: true
    // The duration shown under a lesson title ("" for none).
    property var durationText: seconds => ""

    signal streamTapped(var video, string moduleTitle)

    objectName: "moduleCard" + number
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
            id: headerRow
            objectName: "moduleHeader" + card.number
            Layout.fillWidth: true
            implicitHeight: 72
            onClicked: card.expanded = !card.expanded
            Accessible.name: card.title
            background: Item {}
            contentItem: RowLayout {
                spacing: 14
                Rectangle {
                    width: 38; height: 38; radius: 19
                    color: Qt.alpha(card.theme.primary, 0.15)
                    Label {
                        objectName: "moduleNumber"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: card.number
                        font.weight: Font.Bold
                        color: card.theme.accentText
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "moduleTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: card.title
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: card.theme.textPrimary
                    }
                    Label {
                        objectName: "moduleSubtitle"
                        textFormat: Text.PlainText
                        text: Wording.count(card.videoCount, "Lecture", "Lectures")
                        font.pixelSize: 12
                        color: card.mutedText
                    }
                }
                IconImage {
                    source: "icons/chevron.svg"
                    sourceSize: Qt.size(20, 20)
                    color: card.mutedText
                    rotation: card.expanded ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: 150 } }
                }
            }
        }

        Repeater {
            model: card.expanded ? card.videos : []
            delegate: Rectangle {
                id: lesson
                required property var modelData
                required property int index
                readonly property string duration: card.durationText(modelData.durationSeconds)
                objectName: "lessonRow_" + modelData.id
                Layout.fillWidth: true
                implicitHeight: Math.max(64, lessonRow.implicitHeight + 20)
                color: "transparent"
                Rectangle {
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    height: 1
                    color: card.theme.divider
                }
                RowLayout {
                    id: lessonRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 12
                    spacing: 12
                    Rectangle {
                        width: 34; height: 34; radius: 17
                        color: Qt.alpha(card.theme.primary, 0.12)
                        IconImage {
                            anchors.centerIn: parent
                            source: "icons/play.svg"
                            sourceSize: Qt.size(16, 16)
                            color: card.theme.accentText
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "lessonTitle"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: lesson.modelData.title
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            color: card.theme.textPrimary
                        }
                        Label {
                            objectName: "lessonDuration"
                            textFormat: Text.PlainText
                            visible: lesson.duration !== ""
                            text: lesson.duration
                            font.pixelSize: 12
                            color: card.mutedText
                        }
                    }
                    AccentButton {
                        objectName: "streamButton_" + lesson.modelData.id
                        text: "Stream"
                        icon.source: Qt.resolvedUrl("icons/play.svg")
                        enabled: card.streamEnabled
                        onClicked: card.streamTapped(lesson.modelData, card.title)
                    }
                }
            }
        }
    }
}
