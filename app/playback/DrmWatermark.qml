import QtQuick
import Qt5Compat.GraphicalEffects
import Lumivesta.Ui
import Lumivesta.Playback

// The student's identifying text over the whole video area. It never takes a pointer event.
Item {
    id: root
    property alias text: placement.text
    enabled: false
    // Over the picture: dark in both themes.
    readonly property var theme: ThemeProvider.darkTheme

    WatermarkPlacement {
        id: placement
    }

    property bool moveAfterFrame: false
    onWidthChanged: noteSize()
    onHeightChanged: noteSize()
    function noteSize() {
        if (placement.noteAreaSize(width, height))
            moveAfterFrame = true
    }

    Connections {
        target: root.Window.window
        enabled: root.moveAfterFrame
        function onFrameSwapped() {
            root.moveAfterFrame = false
            placement._randomizePosition()
        }
    }

    Timer {
        interval: 3000
        running: true
        repeat: true
        onTriggered: placement._randomizePosition()
    }

    Text {
        id: label
        objectName: "watermarkText"
        textFormat: Text.PlainText
        // Placed where the placement draws it; it glides there in a few steps of its own
        // (an animation here would draw the whole window at the display's frame rate).
        x: placement.drawnLeft
        y: placement.drawnTop
        text: placement.shownText
        color: Qt.alpha(root.theme.overVideo, 0.38)
        font.pixelSize: 22
        font.bold: true
        font.letterSpacing: 0.8
        font.underline: false
        layer.enabled: true
        layer.effect: DropShadow {
            horizontalOffset: 1
            verticalOffset: 1
            radius: 3
            samples: 7
            color: Qt.alpha(root.theme.video, 0.7)
        }
    }
}
