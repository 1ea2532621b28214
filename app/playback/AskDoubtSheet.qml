import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// A question to the instructor, rising from the bottom of the window, pinned to the position
// the lesson had when it opened. Enter in the title submits, Ctrl+Enter anywhere; Escape closes.
Popup {
    id: sheet
    objectName: "askDoubtSheet"
    property string lessonTitle: ""
    property int positionSeconds: 0
    // title and description trimmed, position in whole seconds
    signal submit(string title, string description, int positionSeconds)

    readonly property var theme: ThemeProvider.theme

    // Why the service did not take the last try; the texts stay for another try.
    property string errorText: ""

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
    function trySubmit() {
        const title = titleField.text.trim()
        if (title === "")
            return
        close()
        submit(title, descriptionField.text.trim(), positionSeconds)
    }
    // Total minutes and seconds, two digits each; the minutes are not wrapped at the hour.
    function minutesAndSeconds(seconds) {
        const m = Math.floor(seconds / 60)
        const s = seconds % 60
        return (m < 10 ? "0" + m : "" + m) + ":" + (s < 10 ? "0" + s : "" + s)
    }

    parent: Overlay.overlay
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(640, parent ? parent.width : 640)
    x: parent ? (parent.width - width) / 2 : 0
    // At the bottom, above an on-screen keyboard when there is one.
    y: parent ? parent.height - height - Qt.inputMethod.keyboardRectangle.height : 0
    // Kept inside the window when it grows (the line saying why a question was not sent).
    margins: 0
    padding: 20
    topPadding: 10
    onOpened: titleField.forceActiveFocus()

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 } }

    contentItem: ColumnLayout {
        spacing: 10
        Keys.onPressed: event => {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                sheet.trySubmit()
                event.accepted = true
            }
        }
        // The drag handle.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 4
            radius: 2
            color: sheet.theme.divider
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                implicitWidth: 32
                implicitHeight: 32
                radius: 16
                color: Qt.rgba(sheet.theme.accentText.r, sheet.theme.accentText.g, sheet.theme.accentText.b, 0.15)
                Label {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "?"
                    font.bold: true
                    color: sheet.theme.accentText
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Ask Instructor a Doubt"
                    font.pixelSize: 17
                    font.bold: true
                    color: sheet.theme.textPrimary
                }
                Label {
                    objectName: "askLessonTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    text: sheet.lessonTitle
                    font.pixelSize: 12
                    color: sheet.theme.textSecondary
                }
            }
            Rectangle {
                radius: 12
                implicitWidth: chip.implicitWidth + 16
                implicitHeight: 26
                color: Qt.rgba(sheet.theme.accentText.r, sheet.theme.accentText.g, sheet.theme.accentText.b, 0.15)
                Label {
                    id: chip
                    objectName: "askPositionChip"
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "⏱ " + sheet.minutesAndSeconds(sheet.positionSeconds)
                    font.bold: true
                    font.pixelSize: 12
                    color: sheet.theme.accentText
                }
            }
        }
        Label {
            textFormat: Text.PlainText
            text: "Doubt Title"
            font.bold: true
            color: sheet.theme.textPrimary
        }
        TextField {
            id: titleField
            objectName: "doubtTitleField"
            Layout.fillWidth: true
            placeholderText: "e.g. Can you explain the entry trigger on pullback?"
            placeholderTextColor: sheet.theme.textSecondary
            color: sheet.theme.textPrimary
            onAccepted: sheet.trySubmit()
        }
        Label {
            textFormat: Text.PlainText
            text: "Detailed Description"
            font.bold: true
            color: sheet.theme.textPrimary
        }
        ScrollView {
            Layout.fillWidth: true
            // Four lines high.
            Layout.preferredHeight: descriptionField.font.pixelSize * 1.4 * 4 + descriptionField.topPadding
                                    + descriptionField.bottomPadding
            TextArea {
                id: descriptionField
                objectName: "doubtDescriptionField"
                // The style's hint is one line, cut at the field's edge: this one wraps, so
                // that all of it can be read.
                Accessible.name: "Detailed Description"
                Accessible.description: hint.text
                Label {
                    id: hint
                    objectName: "doubtDescriptionHint"
                    textFormat: Text.PlainText
                    x: descriptionField.leftPadding
                    y: descriptionField.topPadding
                    width: descriptionField.width - descriptionField.leftPadding - descriptionField.rightPadding
                    visible: descriptionField.length === 0 && descriptionField.preeditText === ""
                    wrapMode: Text.Wrap
                    text: "Explain what you tried, the exact chart candlestick, or where you need clarification..."
                    font: descriptionField.font
                    color: sheet.theme.textSecondary
                }
                color: sheet.theme.textPrimary
                wrapMode: TextEdit.Wrap
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: cancelButton
                KeyNavigation.backtab: titleField
            }
        }
        Label {
            objectName: "askDoubtError"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: sheet.errorText !== ""
            text: sheet.errorText
            color: sheet.theme.errorText
        }
        RowLayout {
            id: actions
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 12
            // Submit is twice as wide as Cancel.
            readonly property real unit: (width - spacing) / 3
            CardButton {
                id: cancelButton
                objectName: "doubtCancelButton"
                text: "Cancel"
                Layout.preferredWidth: actions.unit
                fillColor: sheet.theme.surface
                borderColor: sheet.theme.divider
                textColor: sheet.theme.textPrimary
                onClicked: sheet.close()
            }
            AccentButton {
                font.capitalization: Font.MixedCase
                objectName: "doubtSubmitButton"
                text: "Submit Doubt  ➤"
                Accessible.name: "Submit Doubt"
                Layout.preferredWidth: actions.unit * 2
                onClicked: sheet.trySubmit()
            }
        }
    }
    background: Rectangle {
        radius: 16
        color: sheet.theme.surface
        border.color: sheet.theme.divider
        // Only the top corners are round: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }
}
