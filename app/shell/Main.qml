import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumivesta.Shell

ApplicationWindow {
    id: window
    objectName: "appWindow"
    title: "Lumivesta Masterclass"
    width: 1280
    height: 800
    minimumWidth: 420
    minimumHeight: 560
    visible: true

    readonly property var theme: ThemeProvider.theme

    Material.theme: ThemeProvider.isDark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.background
    Material.foreground: theme.textPrimary

    font.family: "Inter"
    color: theme.background
    Behavior on color { ColorAnimation { duration: 200 } }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        focus: true
        initialItem: StartScreen {}
    }
}
