import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The on-screen controls, the same in the normal and the fullscreen view: centre play/pause,
// the bottom bar (position, volume, speed, fullscreen) and the green seek bar. They fade out
// three seconds after the pointer last moved.
Item {
    id: root
    required property VideoPlayerController controller
    property bool fullscreen: false
    signal toggleFullscreen()
    signal popupClosed()

    readonly property PlaybackEngine player: controller.player
    // Over the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme

    function nudgeVolume(delta) { volume.nudge(delta); reveal() }
    function toggleMute() { volume.toggleMute(); reveal() }
    function stepSpeed(direction) { speed.step(direction); reveal() }

    property bool shown: true
    function reveal() {
        shown = true
        hideTimer.restart()
    }
    Timer { id: hideTimer; interval: 3000; onTriggered: root.shown = false }
    Component.onCompleted: hideTimer.start()

    HoverHandler {
        id: hover
        onPointChanged: root.reveal()
        // In fullscreen the pointer goes with the controls, as in desktop players.
        cursorShape: root.fullscreen && !root.shown ? Qt.BlankCursor : Qt.ArrowCursor
    }
    TapHandler {
        onTapped: root.reveal()
        onDoubleTapped: root.toggleFullscreen()
    }

    Item {
        id: layer
        anchors.fill: parent
        opacity: root.shown || !root.player || !root.player.playing ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        RoundButton {
            id: centreButton
            objectName: "centrePlayPause"
            // Clicks leave the keyboard with the player; Tab still reaches it.
            focusPolicy: Qt.TabFocus
            anchors.centerIn: parent
            width: root.fullscreen ? 56 : 48
            height: width
            text: root.player && root.player.playing ? "‖" : "▶"
            font.pixelSize: root.fullscreen ? 20 : 16
            onClicked: { root.player.togglePause(); root.reveal() }
            ToolTip.visible: hovered
            ToolTip.text: (root.player && root.player.playing ? "Pause" : "Play") + " (Space, K)"
            // Said as what a press does, not as the symbol drawn.
            Accessible.name: root.player && root.player.playing ? "Pause" : "Play"
            background: Rectangle {
                radius: width / 2
                color: Qt.alpha(root.theme.video, 0.55)
                // The keyboard's place.
                border.width: centreButton.visualFocus ? 2 : 0
                border.color: root.theme.accentText
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: bar.implicitHeight + 16
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.alpha(root.theme.video, 0.75) }
            }

            ColumnLayout {
                id: bar
                anchors.fill: parent
                anchors.margins: 8
                spacing: 2

                Slider {
                    id: seekBar
                    objectName: "seekBar"
                    Layout.fillWidth: true
                    from: 0
                    to: Math.max(1, root.controller.duration)
                    value: pressed ? value : root.controller.position
                    onMoved: root.player.seekTo(value)
                    focusPolicy: Qt.NoFocus
                    Accessible.name: "Lesson position"
                    background: Rectangle {
                        x: seekBar.leftPadding
                        y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                        width: seekBar.availableWidth
                        height: 4
                        radius: 2
                        color: Qt.alpha(root.theme.overVideo, 0.25)
                        Rectangle {
                            width: seekBar.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: root.theme.primary
                        }
                    }
                    // The student's notes on this lesson, each a mark at its place: its title
                    // on hover, a click jumps there.
                    Repeater {
                        model: root.controller.duration > 0 ? NotesQaProvider.notes : []
                        delegate: Rectangle {
                            id: mark
                            required property var modelData
                            required property int index
                            objectName: "noteMark_" + index
                            readonly property real at: Math.max(0, Math.min(1, modelData.videoTimestamp / root.controller.duration))
                            x: seekBar.leftPadding + at * seekBar.availableWidth - width / 2
                            y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                            z: 1
                            width: 4
                            height: 12
                            radius: 2
                            color: root.theme.amberText
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -4
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    root.player.seekTo(Math.floor(mark.modelData.videoTimestamp))
                                    root.reveal()
                                }
                                ToolTip.visible: containsMouse
                                ToolTip.text: mark.modelData.formattedTimestamp + "  " + mark.modelData.title
                            }
                        }
                    }
                    handle: Rectangle {
                        x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                        y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                        width: 14
                        height: 14
                        radius: 7
                        color: root.theme.primary
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "positionText"
                        textFormat: Text.PlainText
                        text: root.controller.positionText
                        color: root.theme.textPrimary
                        font.pixelSize: 12
                        ToolTip.visible: positionHover.hovered
                        ToolTip.text: "Seek 10 s with ← and →"
                        HoverHandler { id: positionHover }
                    }
                    Item { Layout.fillWidth: true }
                    VolumeControlButton {
                        id: volume
                        player: root.player
                        onPanelClosed: root.popupClosed()
                    }
                    SpeedControlButton {
                        id: speed
                        player: root.player
                        onMenuClosed: root.popupClosed()
                    }
                    ToolButton {
                        objectName: "fullscreenToggle"
                        // Clicks leave the keyboard with the player; Tab still reaches it.
                        focusPolicy: Qt.TabFocus
                        text: root.fullscreen ? "⤡" : "⤢"
                        font.pixelSize: 18
                        onClicked: root.toggleFullscreen()
                        ToolTip.visible: hovered
                        ToolTip.text: root.fullscreen ? "Exit fullscreen (F, Esc, double-click)" : "Fullscreen (F, double-click)"
                        Accessible.name: root.fullscreen ? "Exit fullscreen" : "Fullscreen"
                    }
                }
            }
        }
    }
}
