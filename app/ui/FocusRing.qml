import QtQuick
import Lumivesta.Ui

// The mark of the control that has the keyboard, one for the whole window: placed in the
// window's overlay, over every screen and dialog. Two bands of two pixels in the theme's ring
// colour and its halo: the outer one in whichever stands out (3:1 or more) against what the
// control is drawn on.
FocusRingPlacement {
    id: ring

    ringColor: ThemeProvider.theme.focusRing
    haloColor: ThemeProvider.theme.focusHalo

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: ring.radius > 0 ? ring.radius + ring.band : 0
        border.width: ring.band
        border.color: ring.outerColor
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: ring.band
        color: "transparent"
        radius: ring.radius
        border.width: ring.band
        border.color: ring.innerColor
    }
}
