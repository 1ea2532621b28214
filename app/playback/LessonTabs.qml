import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The three pages under the video: the lesson's overview, the student's notes on it and the
// module's questions to the instructor. Each page keeps its list while another is shown.
ColumnLayout {
    id: root
    required property VideoPlayerController controller
    required property LessonDownloadController downloads
    property var video: ({})
    property var module: ({})
    property var downloadEntry: null
    // A short notice for the student: text and "success", "failure" or "hint".
    signal notice(string text, string kind)
    // A dialog or sheet has closed: the keyboard goes back to the player.
    signal doneWithKeyboard()

    readonly property var theme: ThemeProvider.theme
    spacing: 0

    TabBar {
        id: tabs
        objectName: "lessonTabs"
        Layout.fillWidth: true
        background: Rectangle { color: root.theme.surface }
        // The selected tab's label is written in the accent colour.
        Material.accent: root.theme.accentText

        // Left and right walk the tabs, as in a desktop tab strip; the player's seek keys do
        // not fire while a tab has the keyboard.
        function step(delta) {
            currentIndex = (currentIndex + delta + count) % count
            itemAt(currentIndex).forceActiveFocus(Qt.TabFocusReason)
        }
        component LessonTab: TabButton {
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.TabFocus
            Keys.onLeftPressed: tabs.step(-1)
            Keys.onRightPressed: tabs.step(1)
        }
        LessonTab { objectName: "tabOverview"; text: "Overview" }
        LessonTab { objectName: "tabNotes"; text: "Notes" }
        LessonTab { objectName: "tabQa"; text: "Doubt Q&&A" }
    }

    StackLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        currentIndex: tabs.currentIndex

        OverviewTab {
            controller: root.controller
            downloads: root.downloads
            video: root.video
            module: root.module
            downloadEntry: root.downloadEntry
            onNotice: (text, kind) => root.notice(text, kind)
            onDoneWithKeyboard: root.doneWithKeyboard()
        }
        NotesTab {
            controller: root.controller
            video: root.video
            onNotice: (text, kind) => root.notice(text, kind)
            onDoneWithKeyboard: root.doneWithKeyboard()
        }
        QaTab {
            controller: root.controller
            video: root.video
            onNotice: (text, kind) => root.notice(text, kind)
            onDoneWithKeyboard: root.doneWithKeyboard()
        }
    }
}
