import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The module's questions to the instructor with their answers, and the sheet to ask one.
ColumnLayout {
    id: page
    objectName: "qaTab"
    required property VideoPlayerController controller
    property var video: ({})
    signal notice(string text, string kind)
    signal doneWithKeyboard()

    readonly property var theme: ThemeProvider.theme
    readonly property var questions: NotesQaProvider.questions
    // A question of ours is on its way: its answer belongs to this screen.
    property bool awaitingQuestion: false
    // Opened from the keyboard, the sheet gives it back to its button; else the player's keys have it.
    property bool sheetFromKeyboard: false

    spacing: 12

    AccentButton {
        id: askDoubtButton
        font.capitalization: Font.MixedCase
        objectName: "askDoubtButton"
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        focusPolicy: Qt.TabFocus
        text: "?  Ask Instructor a Doubt"
        Accessible.name: "Ask Instructor a Doubt"
        onClicked: {
            page.sheetFromKeyboard = activeFocus
            sheet.openAt(page.controller.position)
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        BusyIndicator {
            objectName: "qaSpinner"
            anchors.centerIn: parent
            running: NotesQaProvider.isLoadingQa
            visible: running
        }
        Label {
            objectName: "qaEmpty"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 32)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !NotesQaProvider.isLoadingQa && page.questions.length === 0
            // Without the service nothing says whether there are questions: never "none yet".
            text: NotesQaProvider.qaNeedsConnection
                  ? "The questions of this module need a connection. They show here once you are online."
                  : "No Q&A yet for this module"
            color: page.theme.textSecondary
        }
        // The list is the copy kept on this computer.
        Label {
            id: storedLine
            objectName: "qaNeedsConnection"
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            wrapMode: Text.Wrap
            visible: NotesQaProvider.qaNeedsConnection && !NotesQaProvider.isLoadingQa && page.questions.length > 0
            height: visible ? implicitHeight : 0
            text: "Saved on this computer: the latest questions and answers need a connection."
            color: page.theme.amberText
            font.pixelSize: 12
        }
        ListView {
            objectName: "qaList"
            anchors.fill: parent
            anchors.topMargin: storedLine.visible ? storedLine.height + 8 : 0
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            visible: !NotesQaProvider.isLoadingQa
            clip: true
            spacing: 8
            bottomMargin: 16
            model: page.questions
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: card
                required property var modelData
                required property int index
                property bool expanded: false
                width: ListView.view.width
                implicitHeight: body.implicitHeight + 24
                radius: page.theme.cardRadius
                color: page.theme.card
                border.color: header.visualFocus ? page.theme.accentText : page.theme.cardBorder
                border.width: header.visualFocus ? 2 : page.theme.cardBorderWidth

                ColumnLayout {
                    id: body
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8

                    AbstractButton {
                        id: header
                        objectName: "questionCard_" + card.index
                        Layout.fillWidth: true
                        focusPolicy: Qt.TabFocus
                        Accessible.name: card.modelData.title
                        onClicked: card.expanded = !card.expanded
                        implicitHeight: headerRow.implicitHeight
                        contentItem: RowLayout {
                            id: headerRow
                            spacing: 8
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    objectName: "questionTitle_" + card.index
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    text: card.modelData.title
                                    font.bold: true
                                    color: page.theme.textPrimary
                                }
                                Label {
                                    objectName: "questionByline_" + card.index
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    text: "By " + card.modelData.askerName + " • " + Wording.count(card.modelData.answerCount, "answer", "answers")
                                    font.pixelSize: 12
                                    color: page.theme.textSecondary
                                }
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: card.expanded ? "▲" : "▼"
                                color: page.theme.textSecondary
                            }
                        }
                        background: Item {}
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: card.expanded
                        spacing: 8
                        Label {
                            objectName: "questionDescription_" + card.index
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            visible: text !== ""
                            text: card.modelData.description
                            color: page.theme.textSecondary
                            font.pixelSize: 13
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: page.theme.divider }
                        Repeater {
                            model: card.modelData.answers
                            delegate: Rectangle {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                radius: 8
                                color: page.theme.inset
                                implicitHeight: answer.implicitHeight + 16
                                Label {
                                    id: answer
                                    objectName: "answer_" + card.index + "_" + parent.index
                                    textFormat: Text.PlainText
                                    x: 10
                                    y: 8
                                    width: parent.width - 20
                                    wrapMode: Text.Wrap
                                    text: parent.modelData.author + ": " + parent.modelData.content
                                    color: page.theme.textPrimary
                                    font.pixelSize: 13
                                }
                            }
                        }
                        Label {
                            objectName: "questionWaiting_" + card.index
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            visible: card.modelData.answerCount === 0
                            text: "Waiting for instructor review..."
                            color: page.theme.amberText
                            font.italic: true
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }
    }

    AskDoubtSheet {
        id: sheet
        lessonTitle: page.video.title || ""
        // Up next holds while the question is written; the lesson plays on.
        onAboutToShow: page.controller.beginWriting(false)
        onSubmit: (title, description, positionSeconds) => {
            page.awaitingQuestion = true
            NotesQaProvider.submitQa(description, page.video.moduleKey || "", title, positionSeconds, page.video.title || "")
        }
        onClosed: {
            page.controller.endWriting()
            page.sheetFromKeyboard ? askDoubtButton.forceActiveFocus(Qt.TabFocusReason) : page.doneWithKeyboard()
        }
    }
    // Only while this screen is shown: a screen left meanwhile takes its connection with it.
    Connections {
        target: NotesQaProvider
        function onQaSubmitted(accepted, reason) {
            if (!page.awaitingQuestion)
                return
            page.awaitingQuestion = false
            if (accepted)
                page.notice("Doubt submitted to instructor! You will be notified on reply.", "success")
            else // the question comes back in the sheet with the reason, nothing lost
                sheet.reopenWith("Your doubt was not sent: " + (reason !== "" ? reason : "please try again."))
        }
    }
}
