import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Lumivesta.Ui

// The screens' main action: a button filled with the accent green. The style writes its label
// white, which reads at 2.2:1 on that green; here label and icon take the theme's text colour
// for the green.
Button {
    id: control

    readonly property var theme: ThemeProvider.theme

    highlighted: true
    Material.accent: theme.primary
    icon.color: enabled ? theme.onPrimary : Material.hintTextColor

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.icon.color
    }
}
