import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Playback

// The playback-speed label and its menu of six rates.
Item {
    id: root
    required property PlaybackEngine player
    // The menu has closed: the player takes the keyboard back.
    signal menuClosed()
    implicitWidth: chip.implicitWidth
    implicitHeight: chip.implicitHeight
    // Over the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme

    SpeedControl {
        id: control
        player: root.player
    }
    // For the player's [ and ] keys.
    function step(direction) { control.step(direction) }

    AbstractButton {
        id: chip
        objectName: "speedButton"
        implicitWidth: label.implicitWidth + 16
        implicitHeight: 28
        focusPolicy: Qt.TabFocus
        Accessible.name: "Playback Speed " + control.label
        ToolTip.visible: hovered
        ToolTip.text: "Playback Speed ( [ and ] )"
        background: Rectangle {
            radius: 6
            color: Qt.alpha(root.theme.overVideo, chip.hovered || chip.visualFocus ? 0.22 : 0.12)
        }
        contentItem: Text {
            id: label
            textFormat: Text.PlainText
            text: control.label
            color: root.theme.textPrimary
            font.pixelSize: 13
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: menu.open()
    }

    Menu {
        id: menu
        objectName: "speedMenu"
        // A popup takes its style from the window, not from the player box.
        Material.theme: Material.Dark
        Material.background: root.theme.surface
        y: -implicitHeight
        onClosed: root.menuClosed()
        Repeater {
            model: control.rates
            MenuItem {
                id: entry
                required property double modelData
                // Reads the rate, so that the mark follows it: the call alone does not tell the
                // binding what it depends on.
                readonly property bool selected: (control.rate, control.isSelected(modelData))
                objectName: "speed_" + modelData
                Accessible.name: control.labelFor(modelData)
                height: 36
                contentItem: RowLayout {
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: control.labelFor(modelData)
                        color: entry.selected ? root.theme.accentText : root.theme.textPrimary
                        font.bold: entry.selected
                        font.pixelSize: 14
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: entry.selected
                        text: "✓"
                        color: root.theme.accentText
                        font.bold: true
                    }
                }
                onTriggered: control.choose(modelData)
            }
        }
    }
}
