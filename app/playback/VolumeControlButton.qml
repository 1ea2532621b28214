import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The volume label and its panel: slider to 200 %, presets, mute, the two audio switches.
Item {
    id: root
    required property PlaybackEngine player
    // The panel has closed (Escape, a press outside): the player takes the keyboard back.
    signal panelClosed()
    implicitWidth: chip.implicitWidth
    implicitHeight: chip.implicitHeight

    // Over the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme
    readonly property color boostColour: theme.warningText
    readonly property color accent: control.boosted ? boostColour : theme.primary

    VolumeControl {
        id: control
        player: root.player
    }
    // For the player's arrow and M keys.
    function nudge(delta) { control.nudge(delta) }
    function toggleMute() { control.toggleMute() }

    function iconText(kind) {
        return kind === VolumeControl.Muted ? "◀×" : (kind === VolumeControl.Low ? "◀)" : "◀))")
    }

    AbstractButton {
        id: chip
        objectName: "volumeButton"
        implicitWidth: row.implicitWidth + 16
        implicitHeight: 28
        focusPolicy: Qt.TabFocus
        Accessible.name: control.tooltip
        ToolTip.visible: hovered
        ToolTip.text: control.tooltip + "  (↑/↓, M)"
        background: Rectangle {
            radius: 6
            // Boosted: dark brown, the orange over the surface.
            color: control.boosted ? Qt.tint(root.theme.surface, Qt.rgba(root.boostColour.r, root.boostColour.g, root.boostColour.b, 0.2))
                                   : Qt.alpha(root.theme.overVideo, chip.hovered || chip.visualFocus ? 0.22 : 0.12)
            border.color: control.boosted ? root.boostColour : "transparent"
        }
        contentItem: RowLayout {
            id: row
            spacing: 4
            Text { textFormat: Text.PlainText; text: root.iconText(control.icon); font.pixelSize: 14; color: root.theme.textPrimary }
            Text {
                textFormat: Text.PlainText
                visible: control.boosted
                text: control.percentText
                color: root.boostColour
                font.pixelSize: 12
                font.bold: true
            }
        }
        onClicked: panel.open()
    }

    Popup {
        id: panel
        objectName: "volumePanel"
        // A popup takes its style from the window, not from the player box.
        Material.theme: Material.Dark
        // 245 wide, or wider when the switches' labels need it.
        width: Math.max(245, implicitContentWidth + leftPadding + rightPadding)
        y: -implicitHeight - 8
        padding: 12
        // Kept inside the window: at the right edge the panel would be cut off.
        margins: 8
        // The panel has the keyboard while it is open, so that Escape closes it and only it,
        // and the arrows move its slider rather than the lesson.
        focus: true
        onOpened: slider.forceActiveFocus()
        onClosed: root.panelClosed()
        background: Rectangle { color: root.theme.surface; radius: 10; border.color: root.theme.divider }

        contentItem: ColumnLayout {
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                ToolButton {
                    objectName: "muteButton"
                    text: root.iconText(control.volume <= 0 ? VolumeControl.Muted : VolumeControl.Full)
                    onClicked: control.toggleMute()
                    ToolTip.visible: hovered
                    ToolTip.text: "Mute (M)"
                    // Said as what it does, not as the symbol drawn.
                    Accessible.name: "Mute"
                }
                Slider {
                    id: slider
                    objectName: "volumeSlider"
                    Layout.fillWidth: true
                    from: 0
                    to: 200
                    value: control.sliderValue
                    onMoved: control.setVolume(value)
                    Accessible.name: "Volume"
                    // The style draws the played part of the track in the accent colour.
                    Material.accent: root.accent
                }
                Text {
                    textFormat: Text.PlainText
                    text: control.percentText
                    color: root.theme.textPrimary
                    font.pixelSize: 12
                    Layout.preferredWidth: 38
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Repeater {
                    model: [50, 100, 150, 200]
                    Rectangle {
                        required property int modelData
                        // Reads the volume, so that the mark follows it: the call alone does not
                        // tell the binding what it depends on.
                        readonly property bool selected: (control.volume, control.isPresetSelected(modelData))
                        readonly property color tint: modelData > 100 ? root.boostColour : root.theme.primary
                        // A preset a screen reader can name and press, as the mouse does.
                        Accessible.role: Accessible.Button
                        Accessible.name: "Volume " + modelData + "%"
                        Accessible.onPressAction: control.setVolume(modelData)
                        Layout.fillWidth: true
                        implicitHeight: 26
                        radius: 13
                        color: selected ? Qt.rgba(tint.r, tint.g, tint.b, 0.2) : "transparent"
                        border.color: selected ? tint : root.theme.divider
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: modelData + "%" + (modelData > 100 ? "⚡" : "")
                            color: parent.selected ? parent.tint : root.theme.textPrimary
                            font.pixelSize: 11
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: control.setVolume(parent.modelData)
                        }
                    }
                }
            }
            Switch {
                objectName: "loudnessSwitch"
                text: control.loudnessBooster ? "Loudness Booster: Active" : "Loudness Booster: Off"
                checked: control.loudnessBooster
                onToggled: control.loudnessBooster = checked
            }
            Switch {
                objectName: "dualStereoSwitch"
                text: control.dualStereo ? "Dual Stereo (Both Ears): On" : "Dual Stereo (Both Ears): Off"
                checked: control.dualStereo
                onToggled: control.dualStereo = checked
            }
        }
    }
}
