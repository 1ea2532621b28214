import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Shell
import Lumivesta.Ui

// The first screen: the brand, always on the dark palette, while the start-up sequence runs.
Page {
    id: page
    objectName: "splashScreen"

    // Where to go next; the window replaces the splash, so there is no way back to it.
    signal finished(bool signedIn)

    Material.theme: Material.Dark
    background: Rectangle { color: ThemeProvider.darkTheme.background }

    ColumnLayout {
        id: brand
        anchors.centerIn: parent
        spacing: 0
        opacity: 0

        NumberAnimation on opacity {
            from: 0
            to: 1
            duration: 1000
            easing.type: Easing.InQuad
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 90
            implicitHeight: 90

            // A soft green glow: rings that fade outwards.
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    anchors.centerIn: parent
                    width: 90 + (index + 1) * 6
                    height: width
                    radius: 24 + (index + 1) * 3
                    color: "transparent"
                    border.width: 3
                    border.color: Qt.alpha(ThemeProvider.darkTheme.primary, 0.35 * Math.pow(1 - index / 8, 2) / 2)
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 24
                color: ThemeProvider.darkTheme.surface
                border.color: Qt.alpha(ThemeProvider.darkTheme.primary, 0.35)
                border.width: 1
                Image {
                    anchors.fill: parent
                    anchors.margins: 6
                    source: Assets.appIcon
                    sourceSize: Qt.size(156, 156)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }
        }

        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 28
            text: "LUMIVESTA"
            color: ThemeProvider.darkTheme.textPrimary
            font.pixelSize: 26
            font.weight: Font.Bold
            font.letterSpacing: 4
        }

        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: "Official Learning & Secure DRM Offline Player"
            color: Qt.alpha(ThemeProvider.darkTheme.textPrimary, 0.6)
            font.pixelSize: 13
        }

        BusyIndicator {
            objectName: "splashSpinner"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            padding: 0
            Material.accent: ThemeProvider.darkTheme.primary
            running: true
        }
    }

    SplashController {
        id: controller
        onFinished: signedIn => page.finished(signedIn)
    }

    // After the window is on screen, so that the capture exclusion finds it.
    Component.onCompleted: Qt.callLater(() => controller.start())
}
