import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Offline
import Lumivesta.Downloads

// One lesson of a module card on the course downloads list: its status icon, title, the
// transfer's line and bar while it downloads, and the action its entry allows. Enter runs the
// main action, Delete cancels a transfer or a paused one; Up and Down move between rows.
FocusScope {
    id: row

    required property var video
    required property CourseDownloadsController controller
    property string moduleTitle
    readonly property var theme: ThemeProvider.theme

    // The entry's state, read again whenever the downloads list changes.
    property var lesson: ({ action: CourseDownloadsController.Download, status: "", progress: 0,
                            indeterminate: false, line: "", errorText: "" })
    function refresh() {
        if (controller)
            lesson = controller.lessonState(video.moduleKey || "", video.id || "")
    }
    onControllerChanged: refresh()
    onVideoChanged: refresh()
    Connections {
        target: DownloadManager.items
        function onDataChanged() { row.refresh() }
        function onRowsInserted() { row.refresh() }
        function onRowsRemoved() { row.refresh() }
        function onModelReset() { row.refresh() }
    }
    Connections {
        target: DownloadManager
        function onDownloadsChanged() { row.refresh() }
    }

    readonly property int action: lesson.action
    readonly property bool running: action === CourseDownloadsController.Running

    function mainAction() {
        if (action === CourseDownloadsController.PlayOffline)
            Navigator.openPlayer(video, { key: video.moduleKey, title: moduleTitle }, true, false)
        else if (action === CourseDownloadsController.Running)
            controller.pause(video.moduleKey, video.id)
        else if (action === CourseDownloadsController.Resume)
            controller.resume(video)
        else
            controller.download(video)
    }

    objectName: "downloadRow_" + video.id
    activeFocusOnTab: true
    implicitHeight: Math.max(68, content.implicitHeight + 20)
    Accessible.role: Accessible.ListItem
    Accessible.name: video.title

    Keys.onReturnPressed: mainAction()
    Keys.onEnterPressed: mainAction()
    Keys.onDeletePressed: {
        if (action === CourseDownloadsController.Running || action === CourseDownloadsController.Resume)
            controller.cancel(video.moduleKey, video.id)
    }
    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 10
        color: row.activeFocus ? Qt.alpha(row.theme.primary, 0.08) : "transparent"
        border.width: row.activeFocus ? 2 : 0
        border.color: row.theme.primary
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 1
        color: row.theme.divider
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12

        Rectangle {
            objectName: "downloadStatusIcon"
            width: 34; height: 34; radius: 17
            color: Qt.alpha(row.theme.primary, 0.12)
            IconImage {
                anchors.centerIn: parent
                source: row.action === CourseDownloadsController.PlayOffline ? "icons/offline-pin.svg" : "icons/download.svg"
                sourceSize: Qt.size(18, 18)
                color: row.theme.accentText
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "downloadLessonTitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.video.title
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: row.theme.textPrimary
            }
            Label {
                objectName: "downloadingLine"
                textFormat: Text.PlainText
                visible: row.lesson.line !== ""
                text: row.lesson.line
                font.pixelSize: 12
                color: row.theme.infoText
            }
            ProgressBar {
                objectName: "downloadingBar"
                Layout.fillWidth: true
                visible: row.lesson.line !== ""
                implicitHeight: 4
                from: 0; to: 1
                value: row.lesson.progress
                indeterminate: row.lesson.indeterminate
            }
            Label {
                objectName: "downloadErrorText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: row.lesson.errorText !== undefined && row.lesson.errorText !== ""
                text: row.lesson.errorText || ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: row.theme.errorText
            }
        }

        // ---- The action of the entry ----
        AccentButton {
            objectName: "playOfflineButton_" + row.video.id
            visible: row.action === CourseDownloadsController.PlayOffline
            focusPolicy: Qt.NoFocus
            text: "Play Offline"
            icon.source: Qt.resolvedUrl("icons/play.svg")
            onClicked: row.mainAction()
        }
        Item {
            visible: row.running
            implicitWidth: 40
            implicitHeight: 40
            DownloadRing {
                anchors.fill: parent
                progress: row.lesson.progress
                indeterminate: row.lesson.indeterminate
            }
            ToolButton {
                objectName: "pauseButton_" + row.video.id
                anchors.centerIn: parent
                width: 34; height: 34
                focusPolicy: Qt.NoFocus
                icon.source: Qt.resolvedUrl("icons/pause.svg")
                icon.width: 14; icon.height: 14
                icon.color: row.theme.accentText
                ToolTip.visible: hovered
                ToolTip.text: "Pause download"
                Accessible.name: "Pause download"
                onClicked: row.controller.pause(row.video.moduleKey, row.video.id)
            }
        }
        Button {
            objectName: "resumeButton_" + row.video.id
            visible: row.action === CourseDownloadsController.Resume
            focusPolicy: Qt.NoFocus
            flat: true
            text: "Resume"
            icon.source: Qt.resolvedUrl("icons/download.svg")
            background: Rectangle {
                implicitHeight: 36; radius: 8
                color: "transparent"
                border.color: row.theme.warning
            }
            contentItem: IconLabel {
                spacing: 6
                icon.source: parent.icon.source
                icon.width: 18; icon.height: 18
                icon.color: row.theme.amberText
                text: parent.text
                font: parent.font
                color: row.theme.amberText
            }
            onClicked: row.controller.resume(row.video)
        }
        ToolButton {
            objectName: "cancelButton_" + row.video.id
            visible: row.running || row.action === CourseDownloadsController.Resume
            focusPolicy: Qt.NoFocus
            icon.source: Qt.resolvedUrl("icons/cancel.svg")
            icon.color: row.theme.mutedText
            ToolTip.visible: hovered
            ToolTip.text: "Cancel download"
            Accessible.name: "Cancel download"
            onClicked: row.controller.cancel(row.video.moduleKey, row.video.id)
        }
        Button {
            objectName: "downloadButton_" + row.video.id
            visible: row.action === CourseDownloadsController.Download
            focusPolicy: Qt.NoFocus
            flat: true
            text: "Download"
            icon.source: Qt.resolvedUrl("icons/download.svg")
            background: Rectangle {
                implicitHeight: 36; radius: 8
                color: "transparent"
                border.color: row.theme.primary
            }
            contentItem: IconLabel {
                spacing: 6
                icon.source: parent.icon.source
                icon.width: 18; icon.height: 18
                icon.color: row.theme.accentText
                text: parent.text
                font: parent.font
                color: row.theme.accentText
            }
            onClicked: row.controller.download(row.video)
        }
    }

    // A press on the row itself gives it the keyboard, as a click on a list row does.
    TapHandler {
        onTapped: row.forceActiveFocus(Qt.MouseFocusReason)
    }
}
