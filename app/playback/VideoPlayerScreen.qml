import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback
import Lumivesta.Offline

// One lesson: header, the 16:9 player box with its controls and watermark, and the lesson
// tabs below. Pushed on the window's stack; closing it ends the engine and the session.
Page {
    id: screen
    objectName: "videoPlayerScreen"

    property var video: ({})
    property var module: ({})
    property bool isOfflineMode: false
    property bool forceOnline: false
    property string watermarkText: ""
    signal closeRequested()

    readonly property bool fullscreen: playerBox.parent === fullscreenLayer
    // The lesson's entry in the downloads list, or null; read again whenever the list changes.
    property var downloadEntry: null
    function readDownloadEntry() {
        downloadEntry = DownloadManager.items.entry(video.moduleKey || "", video.id || "")
    }
    onVideoChanged: readDownloadEntry()
    Connections {
        target: DownloadManager.items
        function onDataChanged() { screen.readDownloadEntry() }
        function onRowsInserted() { screen.readDownloadEntry() }
        function onRowsRemoved() { screen.readDownloadEntry() }
        function onModelReset() { screen.readDownloadEntry() }
    }

    // The header and the tabs follow the student's theme; the player box, with what is drawn
    // over the picture, is dark in both.
    readonly property var theme: ThemeProvider.theme
    readonly property var videoTheme: ThemeProvider.darkTheme
    readonly property color badgeColour: controller.modeKind === "stored" ? theme.accentText
                                         : controller.modeKind === "offline" ? theme.amberText : theme.infoText

    background: Rectangle { color: screen.theme.background }

    function showNotice(text, kind) {
        Navigator.notify(text, kind || "success")
    }

    VideoPlayerController {
        id: controller
        video: screen.video
        module: screen.module
        isOfflineMode: screen.isOfflineMode
        forceOnline: screen.forceOnline
        onNotice: (text, kind) => screen.showNotice(text, kind)
    }
    LessonDownloadController {
        id: lessonDownload
        objectName: "lessonDownload"
        video: screen.video
        playingStoredCopy: controller.offlinePlayback
        onNotice: (text, kind) => screen.showNotice(text, kind)
    }

    Component.onCompleted: {
        readDownloadEntry()
        controller.start()
    }
    // The keys work from the moment the screen shows, and from whichever control of it has
    // the focus (keys a control does not use come up to the screen).
    StackView.onActivated: playerBox.forceActiveFocus()
    Keys.onPressed: event => screen.handleKey(event)
    Component.onDestruction: controller.leave()

    // The lesson pauses when the app goes to the background: its window minimised or hidden,
    // or the system suspending it. Another window taking the focus (the student's notes
    // beside the video) is not leaving the lesson.
    Connections {
        target: screen.Window.window
        ignoreUnknownSignals: true
        function onVisibilityChanged(visibility) {
            if (visibility === Window.Minimized || visibility === Window.Hidden)
                screen.toBackground()
        }
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationHidden || Qt.application.state === Qt.ApplicationSuspended)
                screen.toBackground()
        }
    }

    // Nothing starts by itself while the student is away: the lesson pauses and the next
    // one's countdown stops.
    function toBackground() {
        controller.pauseForBackground()
        upNext.cancel()
    }

    function close() {
        if (fullscreen)
            leaveFullscreen()
        controller.leave()
        closeRequested()
    }

    // The next lesson of the module in place of this one, its source chosen as for a lesson
    // opened from a list. This session ends first, so that its loopback session is not
    // cleared under the next lesson's.
    function playNext(lesson) {
        if (fullscreen)
            leaveFullscreen()
        controller.leave()
        Navigator.replace(Navigator.Player, { video: lesson, module: screen.module,
                                              isOfflineMode: false, forceOnline: false })
    }

    property int previousVisibility: Window.Windowed
    function enterFullscreen() {
        previousVisibility = ApplicationWindow.window.visibility
        playerBox.parent = fullscreenLayer
        ApplicationWindow.window.showFullScreen()
        playerBox.forceActiveFocus()
    }
    function leaveFullscreen() {
        playerBox.parent = boxSlot
        ApplicationWindow.window.visibility = previousVisibility === Window.FullScreen ? Window.Windowed
                                                                                       : previousVisibility
        playerBox.forceActiveFocus()
    }
    function toggleFullscreen() { fullscreen ? leaveFullscreen() : enterFullscreen() }

    header: ToolBar {
        // The style's tool bar text colour would be passed on to the buttons' tooltips, which
        // the style draws dark in both themes: the theme's own text colour applies instead.
        Material.foreground: undefined
        background: Rectangle { color: screen.theme.appBarBackground }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 12
            ToolButton {
                objectName: "playerBack"
                // Clicks leave the keyboard with the player; Tab still reaches it.
                focusPolicy: Qt.TabFocus
                text: "←"
                font.pixelSize: 20
                onClicked: screen.close()
                ToolTip.visible: hovered
                ToolTip.text: "Back (Esc)"
                Accessible.name: "Back"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: screen.video.title || ""
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.bold: true
                    color: screen.theme.appBarForeground
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: screen.module.title || ""
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: screen.theme.textSecondary
                }
            }
            // The download indicator follows the lesson's entry live.
            Item {
                visible: !controller.locked
                implicitWidth: indicatorRow.implicitWidth
                implicitHeight: 32
                readonly property string status: screen.downloadEntry ? screen.downloadEntry.status : "idle"
                RowLayout {
                    id: indicatorRow
                    anchors.centerIn: parent
                    ToolButton {
                        objectName: "playerDownload"
                        // Clicks leave the keyboard with the player; Tab still reaches it.
                        focusPolicy: Qt.TabFocus
                        visible: parent.parent.status === "idle"
                        text: "↓"
                        font.pixelSize: 18
                        onClicked: lessonDownload.startDownload()
                        ToolTip.visible: hovered
                        ToolTip.text: "Download for Offline DRM Playback"
                        Accessible.name: ToolTip.text
                    }
                    BusyIndicator {
                        visible: parent.parent.status === "downloading"
                        running: visible
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Label {
                        objectName: "downloadPercent"
                        textFormat: Text.PlainText
                        visible: parent.parent.status === "downloading"
                        text: Math.floor((screen.downloadEntry ? screen.downloadEntry.progress : 0) * 100) + "%"
                        color: screen.theme.appBarForeground
                    }
                    Label {
                        objectName: "offlinePin"
                        textFormat: Text.PlainText
                        visible: parent.parent.status === "completed"
                        text: "✓"
                        color: screen.theme.accentText
                    }
                }
            }
            Rectangle {
                objectName: "modeBadge"
                visible: !controller.locked
                radius: 10
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: 22
                color: Qt.rgba(screen.badgeColour.r, screen.badgeColour.g, screen.badgeColour.b, 0.15)
                Label {
                    id: badgeText
                    objectName: "modeBadgeText"
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "● " + controller.modeText
                    color: screen.badgeColour
                    font.pixelSize: 11
                    font.bold: true
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: boxSlot
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(width * 9 / 16, 430)

            FocusScope {
                id: playerBox
                objectName: "playerBox"
                anchors.fill: parent
                focus: true
                Keys.onPressed: event => screen.handleKey(event)
                // Set on the box, so that it goes with it into the fullscreen view.
                Material.theme: Material.Dark

                Rectangle { anchors.fill: parent; color: screen.videoTheme.video }

                // The picture, letter-boxed, inside a view the student can zoom and pan.
                Flickable {
                    id: zoomView
                    anchors.fill: parent
                    visible: !controller.locked
                    clip: true
                    contentWidth: width * zoom
                    contentHeight: height * zoom
                    interactive: zoom > 1
                    property real zoom: 1
                    MpvVideoItem {
                        id: videoItem
                        objectName: "videoItem"
                        width: zoomView.contentWidth
                        height: zoomView.contentHeight
                        player: controller.player
                    }
                    PinchHandler {
                        target: null
                        onScaleChanged: delta => zoomView.zoom = Math.max(1, Math.min(4, zoomView.zoom * delta))
                    }
                    WheelHandler {
                        acceptedModifiers: Qt.ControlModifier
                        onWheel: event => zoomView.zoom = Math.max(1, Math.min(4,
                                     zoomView.zoom * (event.angleDelta.y > 0 ? 1.1 : 1 / 1.1)))
                    }
                }

                PlayerControls {
                    id: controls
                    anchors.fill: parent
                    visible: !controller.locked && !controller.loading && controller.errorText === ""
                    controller: controller
                    fullscreen: screen.fullscreen
                    onToggleFullscreen: screen.toggleFullscreen()
                    // A popup of the bar (volume, speed) has closed: the keys are the player's again.
                    onPopupClosed: playerBox.forceActiveFocus()
                }

                UpNextCard {
                    id: upNext
                    anchors.fill: parent
                    controller: controller
                    onPlayNext: lesson => screen.playNext(lesson)
                    onFocusReleased: playerBox.forceActiveFocus()
                }

                DrmWatermark {
                    anchors.fill: parent
                    visible: !controller.locked
                    text: screen.watermarkText
                }

                BusyIndicator {
                    anchors.centerIn: parent
                    running: controller.player && controller.player.buffering && !controller.loading
                    visible: running
                }

                Rectangle {
                    objectName: "loadingLayer"
                    anchors.fill: parent
                    visible: controller.loading
                    color: Qt.alpha(screen.videoTheme.video, 0.92)
                    BusyIndicator { anchors.centerIn: parent; running: parent.visible }
                }

                Rectangle {
                    objectName: "errorOverlay"
                    anchors.fill: parent
                    visible: controller.errorText !== "" && !controller.locked
                    color: Qt.alpha(screen.videoTheme.video, 0.85)
                    ColumnLayout {
                        anchors.centerIn: parent
                        width: parent.width - 48
                        spacing: 12
                        Label { textFormat: Text.PlainText; Layout.alignment: Qt.AlignHCenter; text: "!"; font.pixelSize: 36; font.bold: true; color: screen.videoTheme.errorText }
                        Label {
                            objectName: "errorText"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: controller.errorText
                            color: screen.videoTheme.textPrimary
                        }
                        Button {
                            objectName: "retryButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Retry"
                            onClicked: controller.start()
                        }
                    }
                }

                LockedPanel {
                    anchors.fill: parent
                    visible: controller.locked
                    onRefresh: controller.refreshAccessFromScreen()
                    onGoBack: screen.close()
                }
            }
        }

        LessonTabs {
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: controller
            downloads: lessonDownload
            video: screen.video
            module: screen.module
            downloadEntry: screen.downloadEntry
            onNotice: (text, kind) => screen.showNotice(text, kind)
            onDoneWithKeyboard: playerBox.forceActiveFocus()
        }
    }

    // The fullscreen view: the same player box, over the whole window.
    Rectangle {
        id: fullscreenLayer
        parent: Overlay.overlay
        anchors.fill: parent
        visible: children.length > 0 && screen.fullscreen
        color: screen.videoTheme.video
    }

    function handleKey(event) {
        const p = controller.player
        if (!p)
            return
        // Keys typed into a text field (a note, a question) are the student's words, never
        // player commands, also those the field itself does not use.
        const focused = screen.Window.activeFocusItem
        if (focused && focused.cursorPosition !== undefined)
            return
        switch (PlayerKeys.actionFor(event.key, upNext.shown, fullscreen)) {
        case PlayerKeys.TogglePause: p.togglePause(); break
        case PlayerKeys.SeekBack: p.seekBy(-PlayerKeys.seekStep); break
        case PlayerKeys.SeekForward: p.seekBy(PlayerKeys.seekStep); break
        case PlayerKeys.VolumeUp: controls.nudgeVolume(PlayerKeys.volumeStep); break
        case PlayerKeys.VolumeDown: controls.nudgeVolume(-PlayerKeys.volumeStep); break
        case PlayerKeys.ToggleMute: controls.toggleMute(); break
        case PlayerKeys.ToggleFullscreen: toggleFullscreen(); break
        case PlayerKeys.SlowerSpeed: controls.stepSpeed(-1); break
        case PlayerKeys.FasterSpeed: controls.stepSpeed(1); break
        case PlayerKeys.CancelUpNext: upNext.cancel(); break
        case PlayerKeys.LeaveFullscreen: leaveFullscreen(); break
        case PlayerKeys.Close: screen.close(); break
        default: return
        }
        event.accepted = true
    }
}
