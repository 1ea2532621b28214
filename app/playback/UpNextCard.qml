import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// Over the picture once a lesson has played to its end: names the next lesson of its module
// and plays it after a short countdown, unless the student cancels. Nothing shows after a
// module's last lesson, on the locked panel or over a failure.
Item {
    id: root
    required property VideoPlayerController controller
    // Seconds the student has to cancel before the next lesson starts.
    property int countdownSeconds: 5
    // The next lesson plays; the screen puts it in place of this one.
    signal playNext(var lesson)
    // The card had the keyboard and went: the player takes it back.
    signal focusReleased()

    // Over the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme
    readonly property bool ended: controller.player ? controller.player.ended : false
    readonly property bool shown: offered && !controller.locked && controller.errorText === ""
    readonly property bool counting: countdown.counting
    // The student is writing (a note, a question): the countdown holds, since the next lesson
    // would take the dialog, and what was typed, with the screen it replaces. The dialog being
    // open is enough, wherever in it the keyboard is.
    readonly property bool typing: {
        const focused = root.Window.activeFocusItem
        return controller.writing || (!!focused && focused.cursorPosition !== undefined)
    }
    property var lesson: ({})
    readonly property int remaining: countdown.remaining
    property bool offered: false

    visible: shown

    // The student seeking back into the lesson takes the offer away; the next end makes it
    // again, a cancelled one too.
    onEndedChanged: ended ? offer() : cancel()
    onShownChanged: if (!shown) countdown.stop()
    onTypingChanged: {
        if (typing)
            countdown.stop()
        else if (shown)
            countdown.resume()
    }

    function offer() {
        const next = controller.nextLesson()
        if (!next.id || controller.locked || controller.errorText !== "")
            return
        lesson = next
        offered = true
        countdown.reset(typing)
        // Enter plays it at once, as in most players; a student typing in the tabs keeps the keyboard.
        if (parent && parent.activeFocus)
            playNowButton.forceActiveFocus()
    }
    function cancel() {
        const hadFocus = playNowButton.activeFocus || cancelButton.activeFocus
        countdown.stop()
        offered = false
        if (hadFocus)
            focusReleased()
    }
    function playNow() {
        const next = lesson
        cancel()
        playNext(next)
    }

    UpNextCountdown {
        id: countdown
        seconds: root.countdownSeconds
        onFinished: root.playNow()
    }

    Keys.onEscapePressed: root.cancel()

    Rectangle {
        id: card
        objectName: "upNextCard"
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(340, parent.width - 32)
        implicitHeight: content.implicitHeight + 32
        height: implicitHeight
        radius: 12
        color: root.theme.surface
        border.color: root.theme.cardBorder
        border.width: 1

        // Presses on the card stay on it, not on the controls under it.
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 16
            spacing: 6
            Label {
                objectName: "upNextHeading"
                textFormat: Text.PlainText
                text: "Up next"
                font.pixelSize: 12
                font.bold: true
                color: root.theme.accentText
            }
            Label {
                objectName: "upNextTitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.lesson.title || ""
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 16
                font.bold: true
                color: root.theme.textPrimary
            }
            Label {
                objectName: "upNextCountdown"
                textFormat: Text.PlainText
                text: "Playing in " + root.remaining + "s"
                font.pixelSize: 13
                color: root.theme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    id: cancelButton
                    objectName: "upNextCancel"
                    flat: true
                    Material.foreground: root.theme.textPrimary
                    text: "Cancel"
                    font.capitalization: Font.MixedCase
                    onClicked: root.cancel()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                AccentButton {
                    id: playNowButton
                    objectName: "upNextPlayNow"
                    text: "Play now"
                    font.capitalization: Font.MixedCase
                    onClicked: root.playNow()
                }
            }
        }
    }
}
