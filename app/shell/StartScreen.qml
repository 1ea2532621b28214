import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Shell

// The first screen until the start-up sequence exists: the brand on the theme's background.
Page {
    id: page
    objectName: "startScreen"
    readonly property var theme: ThemeProvider.theme
    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/lumivesta/assets/app_icon_hd.png"
            sourceSize: Qt.size(112, 112)
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "LUMIVESTA"
            font.pixelSize: 30
            font.weight: Font.Bold
            font.letterSpacing: 4
            color: page.theme.textPrimary
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Stock Market Masterclass"
            font.pixelSize: 14
            color: page.theme.textSecondary
        }
        Button {
            id: themeToggle
            objectName: "themeToggle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            flat: true
            focus: true
            text: ThemeProvider.isDark ? "Switch to light theme" : "Switch to dark theme"
            onClicked: ThemeProvider.toggle()
            ToolTip.visible: hovered
            ToolTip.text: "Ctrl+Shift+L"
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+L"
        onActivated: ThemeProvider.toggle()
    }
}
