import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumivesta.Shell
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Course
import Lumivesta.Updates
import Lumivesta.Playback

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
    // No explicit foreground: it would reach the parts the style draws dark in both themes
    // (tooltips), dark text on dark in the light theme. Each theme's own text colour applies.

    font.family: "Inter"
    color: theme.background
    Behavior on color { ColorAnimation { duration: 200 } }

    // kind: "error" (red), "success" (green) or "hint" (amber); 4 seconds unless told.
    function showNotice(text, kind, durationMs) {
        notice.show(text, kind, durationMs)
    }

    // Each replaces the whole stack: there is nothing to go back to.
    function showSignedIn() {
        stack.replace(null, signedInScreen)
    }
    function showLogin() {
        stack.replace(null, loginScreen)
    }

    // Opens a lesson over the current screen; its back action returns here. `video` is a
    // curriculum video (id, title, moduleKey, streamUrl, ...), `module` its module.
    function openPlayer(video, module, isOfflineMode, forceOnline) {
        return stack.push(playerScreen, {
            video: video,
            module: module,
            isOfflineMode: !!isOfflineMode,
            forceOnline: !!forceOnline
        })
    }
    signal playerClosed()

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        focus: true
        initialItem: SplashScreen {
            onFinished: signedIn => signedIn ? window.showSignedIn() : window.showLogin()
        }
    }

    Component {
        id: loginScreen
        LoginScreen {
            onSignedIn: {
                CurriculumProvider.load() // not awaited
                window.showSignedIn()
            }
        }
    }

    Component {
        id: signedInScreen
        // Signed in: the main navigation with its five sections.
        MainNavigationScreen {}
    }

    Component {
        id: playerScreen
        VideoPlayerScreen {
            watermarkText: AuthProvider.watermarkText
            onCloseRequested: {
                stack.pop()
                window.playerClosed()
            }
        }
    }

    UpdateDialog {}

    Notice {
        id: notice
        parent: Overlay.overlay
    }

    // A message for the student who left is not the next student's to read.
    Connections {
        target: AuthProvider
        function onSignedOut() {
            notice.dismiss()
        }
    }

    Connections {
        target: InAppUpdateService
        function onNoticeRequested(text) {
            window.showNotice(text, "success")
        }
    }
}
