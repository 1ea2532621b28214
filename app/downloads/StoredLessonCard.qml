import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// One stored lesson: a click (or Enter) plays it; the bin (or Delete) asks to remove it.
ItemDelegate {
    id: card

    required property var entry
    readonly property var theme: ThemeProvider.theme
    signal playRequested()
    signal deleteRequested()

    objectName: "storedLesson_" + entry.videoId
    // A list row takes the keyboard like any control here (a delegate would not by default).
    focusPolicy: Qt.StrongFocus
    implicitHeight: 72
    Accessible.name: entry.title
    Keys.onReturnPressed: playRequested()
    Keys.onEnterPressed: playRequested()
    Keys.onDeletePressed: deleteRequested()
    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    onClicked: playRequested()

    background: Rectangle {
        radius: 14
        color: card.down ? Qt.alpha(card.theme.primary, 0.1) : card.theme.card
        border.color: card.visualFocus ? card.theme.primary : card.theme.cardBorder
        border.width: card.visualFocus ? 2 : 1
    }
    contentItem: RowLayout {
        spacing: 14
        Rectangle {
            width: 40; height: 40; radius: 20
            color: Qt.alpha(card.theme.primary, 0.15)
            IconImage {
                anchors.centerIn: parent
                source: "icons/play.svg"
                sourceSize: Qt.size(18, 18)
                color: card.theme.accentText
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Label {
                objectName: "storedLessonTitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.entry.title
                elide: Text.ElideRight
                font.weight: Font.DemiBold
                color: card.theme.textPrimary
            }
            Label {
                objectName: "storedLessonSize"
                textFormat: Text.PlainText
                text: "Size: " + card.entry.sizeFormatted
                font.pixelSize: 12
                color: card.theme.mutedText
            }
        }
        ToolButton {
            objectName: "deleteStoredLesson_" + card.entry.videoId
            focusPolicy: Qt.NoFocus
            icon.source: Qt.resolvedUrl("icons/delete.svg")
            icon.color: card.theme.errorText
            ToolTip.visible: hovered
            ToolTip.text: "Delete offline file"
            Accessible.name: "Delete offline file"
            onClicked: card.deleteRequested()
        }
    }
}
