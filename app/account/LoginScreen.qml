import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Updates

// Where a student without a session signs in: with Google (the default) or with the e-mail
// address and password of the course account. Always on the dark palette.
Page {
    id: page
    objectName: "loginScreen"

    property bool showEmailForm: false
    property bool obscurePassword: true
    readonly property bool loading: AuthProvider.isLoading

    signal signedIn()

    // The screen keeps the dark theme's colours whichever theme the student chose.
    readonly property var brand: ThemeProvider.darkTheme

    Material.theme: Material.Dark
    Material.accent: page.brand.primary
    background: Rectangle { color: page.brand.background }

    function notify(text, kind) {
        Navigator.notify(text, kind, 4000)
    }

    function submit() {
        if (!page.loading)
            controller.signInWithEmail(emailField.text, passwordField.text)
    }

    LoginController {
        id: controller
        auth: AuthProvider
        onNotice: (text, kind) => page.notify(text, kind)
        onReleaseFocus: page.forceActiveFocus()
        onSignedIn: page.signedIn()
        onDeviceLimitDialogRequested: deviceDialog.open()
    }

    DeviceLimitDialog {
        id: deviceDialog
        onUnlinkRequested: deviceId => controller.unlinkDevice(deviceId)
    }

    // Escape stops a Google sign-in that waits for the browser, as Cancel does.
    Shortcut {
        sequences: ["Escape"]
        enabled: AuthProvider.waitingForBrowser
                 && (page.StackView.view ? page.StackView.status === StackView.Active : page.visible)
        onActivated: controller.cancelGoogleSignIn()
    }

    // Started once, silently: an update is offered later by the signed-in frame.
    Component.onCompleted: {
        InAppUpdateService.check(null, false)
        googleButton.forceActiveFocus()
    }

    onShowEmailFormChanged: {
        if (showEmailForm)
            emailField.forceActiveFocus()
        else
            googleButton.forceActiveFocus()
    }

    KeepFocusInView { flickable: flick }
    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(420, page.width - 48)
            x: (page.width - width) / 2
            y: Math.max(32, (page.height - implicitHeight) / 2)
            spacing: 16

            // The app icon with a green glow.
            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 84
                implicitHeight: 84
                Repeater {
                    model: 6
                    Rectangle {
                        required property int index
                        anchors.centerIn: parent
                        width: 84 + (index + 1) * 6
                        height: width
                        radius: 22 + (index + 1) * 3
                        color: "transparent"
                        border.width: 3
                        border.color: Qt.alpha(page.brand.primary, 0.3 * Math.pow(1 - index / 6, 2) / 2)
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 22
                    color: page.brand.surface
                    Image {
                        anchors.fill: parent
                        anchors.margins: 5
                        source: Assets.appIcon
                        sourceSize: Qt.size(148, 148)
                        fillMode: Image.PreserveAspectFit
                        mipmap: true
                    }
                }
            }

            Label {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: "Welcome to Lumivesta"
                color: page.brand.textPrimary
                font.pixelSize: 26
                font.weight: Font.Bold
            }
            Label {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Stock Market Masterclass & DRM Offline Player"
                color: Qt.alpha(page.brand.textPrimary, 0.65)
                font.pixelSize: 14
            }

            // What this sign-in gives access to.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: infoRow.implicitHeight + 32
                radius: 12
                color: page.brand.surface
                border.color: page.brand.cardBorder
                RowLayout {
                    id: infoRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    Image {
                        Layout.alignment: Qt.AlignTop
                        source: "icons/verified.svg"
                        sourceSize: Qt.size(24, 24)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            textFormat: Text.PlainText
                            text: "Authorized Student Access"
                            color: page.brand.textPrimary
                            font.weight: Font.Bold
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "Please sign in with your enrolled Google account to access Masterclass video courses, offline DRM downloads, and live updates."
                            color: Qt.alpha(page.brand.textPrimary, 0.7)
                            font.pixelSize: 13
                        }
                    }
                }
            }

            // The last failure, unless the device-limit dialog speaks for it.
            Rectangle {
                objectName: "errorBox"
                Layout.fillWidth: true
                visible: AuthProvider.errorMessage !== "" && !AuthProvider.deviceLimitReached
                implicitHeight: errorRow.implicitHeight + 24
                radius: 10
                color: page.brand.errorContainer
                border.color: page.brand.error
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    Image {
                        Layout.alignment: Qt.AlignTop
                        source: "icons/error.svg"
                        sourceSize: Qt.size(20, 20)
                    }
                    Label {
                        objectName: "errorText"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: AuthProvider.errorMessage
                        color: page.brand.onErrorContainer
                    }
                }
            }

            // Google sign-in (the default).
            Button {
                id: googleButton
                objectName: "googleButton"
                visible: !page.showEmailForm
                enabled: !page.loading
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: 52
                Accessible.name: "Sign in with Google"
                background: Rectangle {
                    radius: 8
                    color: googleButton.down ? page.brand.googleButtonDown : page.brand.googleButton
                    border.color: googleButton.activeFocus ? page.brand.primary : page.brand.googleButtonBorder
                    border.width: googleButton.activeFocus ? 2 : 1
                }
                contentItem: Item {
                    implicitHeight: 28
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        padding: 0
                        visible: page.loading
                        running: visible
                        Material.accent: page.brand.primary
                    }
                    Row {
                        anchors.centerIn: parent
                        spacing: 12
                        visible: !page.loading
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            source: Assets.googleIcon
                            sourceSize: Qt.size(22, 22)
                        }
                        Label {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Sign in with Google"
                            color: page.brand.onGoogleButton
                            font.pixelSize: 15
                            font.weight: Font.Medium
                        }
                    }
                }
                onClicked: {
                    if (!page.loading)
                        controller.signInWithGoogle()
                }
            }

            // While the sign-in waits for the browser: where it waits, the address for a
            // browser that did not open, and a way to stop waiting.
            Rectangle {
                objectName: "browserWaitPanel"
                visible: !page.showEmailForm && AuthProvider.waitingForBrowser
                Layout.fillWidth: true
                implicitHeight: waitColumn.implicitHeight + 32
                radius: 12
                color: page.brand.surface
                border.color: page.brand.cardBorder
                ColumnLayout {
                    id: waitColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 8
                    Label {
                        objectName: "browserWaitTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Finish signing in in your browser"
                        color: page.brand.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "If no browser window opened, copy this address into your browser:"
                        color: Qt.alpha(page.brand.textPrimary, 0.75)
                        font.pixelSize: 13
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        TextField {
                            objectName: "browserAddressField"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            text: AuthProvider.browserAddress
                            color: page.brand.textPrimary
                            font.pixelSize: 13
                            Accessible.name: "Sign-in address"
                            // The start of the address names the site; the rest scrolls.
                            onTextChanged: cursorPosition = 0
                        }
                        Button {
                            objectName: "copyAddressButton"
                            text: "Copy"
                            flat: true
                            font.capitalization: Font.MixedCase
                            Material.foreground: page.brand.accentText
                            onClicked: controller.copyBrowserAddress()
                        }
                    }
                    Button {
                        objectName: "cancelGoogleButton"
                        Layout.alignment: Qt.AlignRight
                        text: "Cancel"
                        flat: true
                        font.capitalization: Font.MixedCase
                        Material.foreground: page.brand.textPrimary
                        onClicked: controller.cancelGoogleSignIn()
                    }
                }
            }

            Button {
                id: showEmailButton
                objectName: "showEmailFormButton"
                visible: !page.showEmailForm
                // Also while the sign-in waits for the browser: it stops that wait.
                enabled: !page.loading || AuthProvider.waitingForBrowser
                flat: true
                Layout.alignment: Qt.AlignHCenter
                icon.source: Qt.resolvedUrl("icons/mail-green.svg")
                icon.color: "transparent"
                text: "Sign in with Email && Password" // "&&": a single one would mark a mnemonic
                font.underline: true
                font.capitalization: Font.MixedCase
                Material.foreground: page.brand.accentText
                onClicked: {
                    controller.useEmailForm()
                    page.showEmailForm = true
                }
            }

            // E-mail sign-in.
            TextField {
                id: emailField
                objectName: "emailField"
                visible: page.showEmailForm
                Layout.fillWidth: true
                Layout.topMargin: 8
                placeholderText: "Registered Email"
                placeholderTextColor: page.brand.textSecondary
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                leftPadding: 44
                color: page.brand.textPrimary
                onAccepted: page.submit()
                Image {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/mail.svg"
                    sourceSize: Qt.size(20, 20)
                }
            }

            TextField {
                id: passwordField
                objectName: "passwordField"
                visible: page.showEmailForm
                Layout.fillWidth: true
                placeholderText: "Password"
                placeholderTextColor: page.brand.textSecondary
                echoMode: page.obscurePassword ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                leftPadding: 44
                rightPadding: 48
                color: page.brand.textPrimary
                onAccepted: page.submit()
                Image {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/lock.svg"
                    sourceSize: Qt.size(20, 20)
                }
                ToolButton {
                    objectName: "togglePasswordButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon.source: page.obscurePassword ? "icons/eye-off.svg" : "icons/eye.svg"
                    icon.color: "transparent"
                    focusPolicy: Qt.NoFocus
                    Accessible.name: page.obscurePassword ? "Show password" : "Hide password"
                    onClicked: {
                        page.obscurePassword = !page.obscurePassword
                        passwordField.forceActiveFocus() // Enter still submits
                    }
                }
            }

            Button {
                id: emailSignInButton
                objectName: "emailSignInButton"
                visible: page.showEmailForm
                enabled: !page.loading
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 52
                Accessible.name: "Sign in with Email"
                background: Rectangle {
                    radius: 8
                    color: emailSignInButton.down ? Qt.darker(page.brand.primary, 1.15) : page.brand.primary
                    opacity: emailSignInButton.enabled || page.loading ? 1 : 0.5
                    border.color: page.brand.textPrimary
                    border.width: emailSignInButton.activeFocus ? 2 : 0
                }
                contentItem: Item {
                    implicitHeight: 28
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        padding: 0
                        visible: page.loading
                        running: visible
                        Material.accent: page.brand.onPrimary
                    }
                    Label {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: !page.loading
                        text: "Sign in with Email"
                        color: page.brand.onPrimary
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                }
                onClicked: page.submit()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }

            Button {
                objectName: "backToGoogleButton"
                visible: page.showEmailForm
                enabled: !page.loading
                flat: true
                Layout.alignment: Qt.AlignHCenter
                text: "← Back to Google Sign-In"
                font.capitalization: Font.MixedCase
                Material.foreground: Qt.alpha(page.brand.textPrimary, 0.75)
                onClicked: page.showEmailForm = false
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                spacing: 8
                Image {
                    source: "icons/shield.svg"
                    sourceSize: Qt.size(16, 16)
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Hardware Bound DRM • Max 2 Devices Allowed"
                    color: Qt.alpha(page.brand.textPrimary, 0.55)
                    font.pixelSize: 12
                }
            }
        }
    }
}
