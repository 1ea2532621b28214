import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// A note pinned to the position the lesson had when the dialog opened. Enter in the title
// saves, Ctrl+Enter anywhere; Escape closes without saving.
Dialog {
    id: dialog
    objectName: "addNoteDialog"
    required property VideoPlayerController controller
    // The note's place in the lesson, whole seconds, taken at opening.
    property int positionSeconds: 0
    // Why the service turned the last try down; the texts stay for another try.
    property string errorText: ""
    // title and content trimmed, position in whole seconds
    signal save(string title, string content, int positionSeconds)

    readonly property var theme: ThemeProvider.theme

    // Opens empty at this position; again (after a refusal) it keeps what was written.
    function openAt(seconds) {
        titleField.text = ""
        descriptionField.text = ""
        errorText = ""
        positionSeconds = Math.floor(seconds)
        open()
    }
    function reopenWith(message) {
        errorText = message
        open()
    }
    function trySave() {
        const title = titleField.text.trim()
        if (title === "")
            return
        close()
        save(title, descriptionField.text.trim(), positionSeconds)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(460, parent ? parent.width - 48 : 460)
    padding: 24
    onOpened: titleField.forceActiveFocus()
    // The lesson waits while the note is written, and plays on (if it played) once it closes.
    onAboutToShow: controller.beginWriting(true)
    onClosed: controller.endWriting()

    contentItem: ColumnLayout {
        spacing: 12
        Keys.onPressed: event => {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                dialog.trySave()
                event.accepted = true
            }
        }
        Label {
            objectName: "addNoteTitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Add Note at " + dialog.controller._formatDuration(dialog.positionSeconds)
            font.pixelSize: 18
            font.bold: true
            color: dialog.theme.textPrimary
        }
        TextField {
            id: titleField
            objectName: "noteTitleField"
            Layout.fillWidth: true
            placeholderText: "Note Title"
            placeholderTextColor: dialog.theme.textSecondary
            color: dialog.theme.textPrimary
            onAccepted: dialog.trySave()
        }
        ScrollView {
            Layout.fillWidth: true
            // Three lines high.
            Layout.preferredHeight: descriptionField.font.pixelSize * 1.4 * 3 + descriptionField.topPadding
                                    + descriptionField.bottomPadding
            TextArea {
                id: descriptionField
                objectName: "noteDescriptionField"
                placeholderText: "Notes Description"
                placeholderTextColor: dialog.theme.textSecondary
                color: dialog.theme.textPrimary
                wrapMode: TextEdit.Wrap
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: cancelButton
                KeyNavigation.backtab: titleField
            }
        }
        Label {
            objectName: "addNoteError"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: dialog.errorText !== ""
            text: dialog.errorText
            color: dialog.theme.errorText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            CardButton {
                id: cancelButton
                objectName: "noteCancelButton"
                text: "Cancel"
                implicitWidth: 110
                fillColor: dialog.theme.surface
                borderColor: dialog.theme.divider
                textColor: dialog.theme.textPrimary
                onClicked: dialog.close()
            }
            AccentButton {
                font.capitalization: Font.MixedCase
                objectName: "noteSaveButton"
                text: "Save Note"
                onClicked: dialog.trySave()
            }
        }
    }
    background: Rectangle {
        radius: 16
        color: dialog.theme.surface
        border.color: dialog.theme.divider
    }
}
