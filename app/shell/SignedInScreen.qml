import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Shell
import Lumivesta.Account

// What a signed-in student sees until the main navigation exists: who is signed in, the
// access state, the theme choice and signing out.
Page {
    id: page
    objectName: "signedInScreen"
    readonly property var theme: ThemeProvider.theme

    signal signedOut()

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, page.width - 48)
        spacing: 12

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/lumivesta/assets/app_icon_hd.png"
            sourceSize: Qt.size(84, 84)
        }
        Label {
            objectName: "welcomeText"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: AuthProvider.userName ? "Welcome, " + AuthProvider.userName : "Welcome"
            font.pixelSize: 24
            font.weight: Font.Bold
            color: page.theme.textPrimary
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: AuthProvider.userEmail
            visible: text !== ""
            color: page.theme.textSecondary
        }
        Label {
            objectName: "accessText"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: !AuthProvider.isSignedIn ? "Your session has ended. Please sign in again."
                : AuthProvider.isEnrolled ? "Lumivesta Masterclass: access active"
                : "No active plan on this account"
            color: AuthProvider.isEnrolled ? page.theme.primary : page.theme.textSecondary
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
        Button {
            objectName: "signOutButton"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: "Sign out"
            onClicked: {
                AuthProvider.signOut()
                page.signedOut()
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+L"
        onActivated: ThemeProvider.toggle()
    }
}
