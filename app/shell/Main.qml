import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumivesta.Shell
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Updates
import Lumivesta.Purchases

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
        Navigator.replaceAll(Navigator.SignedIn)
    }
    function showLogin() {
        Navigator.replaceAll(Navigator.Login)
    }

    // Opens a lesson over the current screen and answers the player's screen.
    function openPlayer(video, module, isOfflineMode, forceOnline) {
        Navigator.openPlayer(video, module, !!isOfflineMode, !!forceOnline)
        return stack.currentItem
    }

    // The destination of each screen on the stack, bottom first, so the screen that leaves
    // can be named to whoever waits for it (the dashboard for the player).
    property var destinations: []

    // The screens and the update dialog are loaded once the first frame (the splash) is out,
    // on the QML loader's thread; a screen asked for before they are ready waits for them here.
    property QtObject screens: null
    readonly property url screensSource: "qrc:/Lumivesta/Shell/Screens.qml"
    // Held here while it loads: a component only a handler refers to may be collected.
    property Component screensLoading: null

    function makeScreens(component) {
        if (window.screens)
            return
        if (component.status !== Component.Ready) {
            console.error("The screens could not be loaded:", component.errorString())
            return
        }
        window.screens = component.createObject(window.contentItem)
    }

    // Once, after the first frame: its signal arrives from the render thread, queued.
    Connections {
        id: firstFrame
        target: window
        function onFrameSwapped() {
            firstFrame.enabled = false
            window.screensLoading = Qt.createComponent(window.screensSource, Component.Asynchronous)
            if (window.screensLoading.status === Component.Loading)
                window.screensLoading.statusChanged.connect(() => window.makeScreens(window.screensLoading))
            else
                window.makeScreens(window.screensLoading)
        }
    }

    Connections {
        target: Navigator
        // A loading started after the first frame is waited for, not started twice.
        function onScreensWanted() {
            if (!window.screens)
                window.makeScreens(Qt.createComponent(window.screensSource))
        }
        function onStackRequested(mode, screen, properties, destination) {
            if (mode === Navigator.Push) {
                stack.push(screen, properties)
                window.destinations = window.destinations.concat([destination])
            } else if (mode === Navigator.Replace) {
                stack.replace(screen, properties)
                window.destinations = window.destinations.slice(0, -1).concat([destination])
            } else {
                stack.replace(null, screen, properties)
                window.destinations = [destination]
            }
        }
        function onBackRequested() {
            if (stack.depth <= 1)
                return
            const left = window.destinations[window.destinations.length - 1]
            stack.pop()
            window.destinations = window.destinations.slice(0, -1)
            Navigator.screenClosed(left)
        }
        function onNoticeRequested(text, kind, durationMs) {
            notice.show(text, kind, durationMs)
        }
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        focus: true
        initialItem: SplashScreen {
            onFinished: signedIn => signedIn ? window.showSignedIn() : window.showLogin()
        }
    }

    Notice {
        id: notice
        parent: Overlay.overlay
    }

    // Where the keyboard is, over every screen and dialog; Enter presses the focused button.
    FocusRing {
        parent: Overlay.overlay
    }
    ButtonKeys {
        window: window
    }

    // A payment confirmed with no plans screen waiting for it (kept from an earlier run, or
    // paid after the screen closed).
    Connections {
        target: OrderProvider
        function onPendingPaymentVerified(message) {
            notice.show(message, "success", 4000)
        }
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
