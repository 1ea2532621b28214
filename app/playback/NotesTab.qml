import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The student's notes on this lesson, newest first; each card jumps to its place.
ColumnLayout {
    id: page
    objectName: "notesTab"
    required property VideoPlayerController controller
    property var video: ({})
    signal notice(string text, string kind)
    signal doneWithKeyboard()

    readonly property var theme: ThemeProvider.theme
    readonly property var notes: NotesQaProvider.notes
    // A note of ours is on its way: its answer belongs to this screen.
    property bool awaitingNote: false
    // Opened from the keyboard, the dialog gives it back to its button; else the player's keys have it.
    property bool dialogFromKeyboard: false

    spacing: 12

    AccentButton {
        id: addNoteButton
        font.capitalization: Font.MixedCase
        objectName: "addNoteButton"
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        focusPolicy: Qt.TabFocus
        text: "+  Add Note at " + page.controller._formatDuration(page.controller.position)
        Accessible.name: "Add Note at " + page.controller._formatDuration(page.controller.position)
        onClicked: {
            page.dialogFromKeyboard = activeFocus
            noteDialog.openAt(page.controller.position)
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        BusyIndicator {
            objectName: "notesSpinner"
            anchors.centerIn: parent
            running: NotesQaProvider.isLoadingNotes
            visible: running
        }
        Label {
            objectName: "notesEmpty"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !NotesQaProvider.isLoadingNotes && page.notes.length === 0
            text: "No notes yet for this lecture"
            color: page.theme.textSecondary
        }
        ListView {
            id: list
            objectName: "notesList"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            visible: !NotesQaProvider.isLoadingNotes
            clip: true
            spacing: 8
            model: page.notes
            bottomMargin: 16
            ScrollBar.vertical: ScrollBar {}

            delegate: AbstractButton {
                id: card
                required property var modelData
                required property int index
                objectName: "noteCard_" + index
                width: ListView.view.width
                padding: 12
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                focusPolicy: Qt.TabFocus
                Accessible.name: modelData.title
                onClicked: {
                    if (page.controller.player)
                        page.controller.player.seekTo(Math.floor(modelData.videoTimestamp))
                }
                background: Rectangle {
                    radius: page.theme.cardRadius
                    color: card.down ? page.theme.inset : page.theme.card
                    border.color: card.visualFocus || card.hovered ? page.theme.accentText : page.theme.cardBorder
                    border.width: card.visualFocus ? 2 : page.theme.cardBorderWidth
                }
                contentItem: RowLayout {
                    id: row
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        radius: 6
                        implicitWidth: stamp.implicitWidth + 14
                        implicitHeight: 24
                        color: Qt.rgba(page.theme.accentText.r, page.theme.accentText.g, page.theme.accentText.b, 0.15)
                        Label {
                            id: stamp
                            objectName: "noteStamp_" + card.index
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: card.modelData.formattedTimestamp
                            color: page.theme.accentText
                            font.bold: true
                            font.pixelSize: 12
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            Label {
                                objectName: "noteTitle_" + card.index
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: card.modelData.title
                                font.bold: true
                                color: page.theme.textPrimary
                            }
                            // Kept on this computer until the service takes it.
                            Label {
                                objectName: "notePending_" + card.index
                                textFormat: Text.PlainText
                                visible: card.modelData.isPending === true
                                text: "On this device"
                                font.pixelSize: 11
                                color: page.theme.amberText
                            }
                        }
                        Label {
                            objectName: "noteContent_" + card.index
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            visible: text !== ""
                            text: card.modelData.content
                            color: page.theme.textSecondary
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }
    }

    AddNoteDialog {
        id: noteDialog
        controller: page.controller
        onSave: (title, content, positionSeconds) => {
            page.awaitingNote = true
            NotesQaProvider.submitNote(content, page.video.moduleKey || "", title, page.video.id || "", positionSeconds)
        }
        onClosed: page.dialogFromKeyboard ? addNoteButton.forceActiveFocus(Qt.TabFocusReason) : page.doneWithKeyboard()
    }
    // A note the service turned down comes back in the dialog with the reason, nothing lost.
    Connections {
        target: NotesQaProvider
        function onNoteAdded(added) {
            if (!page.awaitingNote)
                return
            page.awaitingNote = false
            if (!added)
                noteDialog.reopenWith(NotesQaProvider.noteError !== "" ? NotesQaProvider.noteError
                                                                        : "The note could not be saved. Please try again.")
        }
    }
}
