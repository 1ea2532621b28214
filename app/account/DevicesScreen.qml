import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Updates
import Lumivesta.Account

// The "Account" section: the profile, the access, the theme, the way to the stored lessons,
// the computers bound to the account, support and updates, and signing out.
Page {
    id: page
    objectName: "devicesScreen"

    readonly property var theme: ThemeProvider.theme
    font.capitalization: Font.MixedCase

    AccountController {
        id: account
        onNotice: (text, kind) => Navigator.notify(text, kind)
        // Nothing of the student is left to show: only the login screen.
        onSignedOut: Navigator.replaceAll(Navigator.Login)
    }

    // A card of the list: a rounded panel in the theme's card colour.
    component Card: Rectangle {
        default property alias content: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 16
        color: page.theme.card
        border.color: page.theme.cardBorder
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
        }
    }

    // A row of a card that opens something: icon, title, subtitle, and an arrow.
    component LinkRow: ItemDelegate {
        id: link
        property url iconSource
        property color iconColour: page.theme.accentText
        property string title
        property string subtitle
        Layout.fillWidth: true
        Layout.leftMargin: -8
        Layout.rightMargin: -8
        focusPolicy: Qt.StrongFocus
        Accessible.name: title
        Accessible.description: subtitle
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: 10
            color: link.down ? Qt.alpha(page.theme.primary, 0.12) : link.hovered ? Qt.alpha(page.theme.primary, 0.06) : "transparent"
            border.width: link.visualFocus ? 2 : 0
            border.color: page.theme.primary
        }
        contentItem: RowLayout {
            spacing: 14
            Rectangle {
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                radius: 10
                color: Qt.alpha(link.iconColour, 0.14)
                IconImage {
                    anchors.centerIn: parent
                    source: link.iconSource
                    sourceSize: Qt.size(20, 20)
                    color: link.iconColour
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: link.title
                    font.weight: Font.DemiBold
                    color: page.theme.textPrimary
                    elide: Text.ElideRight
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: link.subtitle
                    font.pixelSize: 12
                    color: page.theme.mutedText
                    elide: Text.ElideRight
                }
            }
            IconImage {
                source: "icons/chevron.svg"
                sourceSize: Qt.size(18, 18)
                color: page.theme.mutedText
            }
        }
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    header: ToolBar {
        implicitHeight: 60
        background: Rectangle {
            color: page.theme.appBarBackground
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: page.theme.divider
            }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                radius: 8
                color: Qt.alpha(page.theme.primary, 0.15)
                IconImage {
                    anchors.centerIn: parent
                    source: "icons/person.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.theme.accentText
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Account & Security"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
        }
    }

    KeepFocusInView { flickable: list }
    Flickable {
        id: list
        objectName: "accountList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 44
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(list.width - 40, 760)
            x: (list.width - width) / 2
            y: 20
            spacing: 14

            // ---- Profile ----
            Card {
                objectName: "profileCard"
                RowLayout {
                    spacing: 16
                    Rectangle {
                        objectName: "accountAvatar"
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 28
                        color: page.theme.primary
                        clip: true
                        Label {
                            objectName: "accountAvatarLetter"
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            visible: picture.status !== Image.Ready
                            text: account.avatarLetter
                            font.pixelSize: 24
                            font.weight: Font.Bold
                            color: page.theme.onPrimary
                        }
                        Image {
                            id: picture
                            objectName: "accountAvatarPicture"
                            anchors.fill: parent
                            source: account.avatarUrl
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            visible: status === Image.Ready
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "accountName"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: account.displayName
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: page.theme.textPrimary
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "accountEmail"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: account.email
                            color: page.theme.mutedText
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "accountMobile"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: account.mobile
                            font.pixelSize: 12
                            color: page.theme.mutedText
                        }
                    }
                }
            }

            // ---- Access ----
            Card {
                objectName: "accessCard"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Image {
                        source: "icons/verified.svg"
                        sourceSize: Qt.size(20, 20)
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "License & Validity"
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        color: page.theme.textPrimary
                    }
                    // An enrolled student extends the running validity; the service adds the years.
                    Button {
                        objectName: "extendValidityButton"
                        visible: account.courseAccess
                        flat: true
                        topInset: 0
                        bottomInset: 0
                        implicitHeight: 28
                        text: "Extend validity"
                        Material.foreground: page.theme.accentText
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        onClicked: Navigator.push(Navigator.Plans)
                    }
                }
                GridLayout {
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 6
                    Label {
                        textFormat: Text.PlainText
                        text: "Masterclass Access:"
                        color: page.theme.mutedText
                    }
                    Label {
                        objectName: "courseAccessText"
                        textFormat: Text.PlainText
                        text: account.courseAccess ? "Active" : "Not Subscribed"
                        font.weight: Font.DemiBold
                        color: account.courseAccess ? page.theme.accentText : page.theme.errorText
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: "Offline DRM Playback:"
                        color: page.theme.mutedText
                    }
                    Label {
                        objectName: "offlineAccessText"
                        textFormat: Text.PlainText
                        text: account.offlineAccess ? "Unlocked" : "Locked"
                        font.weight: Font.DemiBold
                        color: account.offlineAccess ? page.theme.accentText : page.theme.amberText
                    }
                    Label {
                        textFormat: Text.PlainText
                        visible: account.expiryText !== ""
                        text: "Course Expiry:"
                        color: page.theme.mutedText
                    }
                    Label {
                        objectName: "expiryText"
                        textFormat: Text.PlainText
                        visible: account.expiryText !== ""
                        text: account.expiryText
                        font.weight: Font.DemiBold
                        color: page.theme.textPrimary
                    }
                }
            }

            // ---- Settings ----
            Card {
                objectName: "settingsCard"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    Rectangle {
                        Layout.preferredWidth: 38
                        Layout.preferredHeight: 38
                        radius: 10
                        color: Qt.alpha(page.theme.primary, 0.14)
                        IconImage {
                            anchors.centerIn: parent
                            source: ThemeProvider.isDark ? "icons/moon.svg" : "icons/sun.svg"
                            sourceSize: Qt.size(20, 20)
                            color: page.theme.accentText
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Dark Mode"
                            font.weight: Font.DemiBold
                            color: page.theme.textPrimary
                        }
                        Label {
                            objectName: "darkModeSubtitle"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: ThemeProvider.isDark ? "Dark theme enabled" : "Light theme enabled"
                            font.pixelSize: 12
                            color: page.theme.mutedText
                        }
                    }
                    Switch {
                        objectName: "darkModeSwitch"
                        checked: ThemeProvider.isDark
                        Accessible.name: "Dark Mode"
                        // The switch follows the theme; a press only asks for the change.
                        onToggled: {
                            checked = Qt.binding(() => ThemeProvider.isDark)
                            ThemeProvider.toggle()
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: page.theme.divider
                }
                LinkRow {
                    objectName: "offlineDownloadsLink"
                    iconSource: "icons/offline-pin.svg"
                    title: "Offline DRM Downloads"
                    subtitle: "Manage downloaded encrypted lessons"
                    onClicked: Navigator.push(Navigator.StoredLessons)
                }
            }

            // ---- Devices ----
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 10
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Registered Hardware Devices"
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
                Rectangle {
                    radius: 10
                    color: Qt.alpha(page.theme.primary, 0.15)
                    implicitWidth: badgeText.implicitWidth + 16
                    implicitHeight: badgeText.implicitHeight + 6
                    Label {
                        id: badgeText
                        objectName: "deviceCountBadge"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: account.deviceCount + "/2 Active"
                        font.pixelSize: 12
                        font.weight: Font.Bold
                        color: page.theme.accentText
                    }
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Your account is strictly bound to maximum 2 hardware devices. To log in on a new device, unbind an existing device below."
                color: page.theme.mutedText
            }
            Repeater {
                model: account.devices
                delegate: Rectangle {
                    id: deviceCard
                    required property var modelData
                    readonly property bool own: modelData.isCurrentDevice
                    objectName: "deviceCard_" + modelData.id
                    Layout.fillWidth: true
                    implicitHeight: 68
                    radius: 14
                    color: page.theme.card
                    border.color: own ? page.theme.primary : page.theme.cardBorder
                    border.width: own ? 2 : 1
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        spacing: 14
                        IconImage {
                            source: deviceCard.modelData.isPhone ? "icons/phone.svg" : "icons/laptop.svg"
                            sourceSize: Qt.size(24, 24)
                            color: deviceCard.own ? page.theme.accentText : page.theme.mutedText
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Label {
                                    objectName: "deviceName"
                                    textFormat: Text.PlainText
                                    Layout.maximumWidth: deviceCard.width - 200
                                    text: deviceCard.modelData.deviceName
                                    font.weight: Font.DemiBold
                                    color: page.theme.textPrimary
                                    elide: Text.ElideRight
                                }
                                Rectangle {
                                    visible: deviceCard.own
                                    radius: 6
                                    color: Qt.alpha(page.theme.primary, 0.15)
                                    implicitWidth: chip.implicitWidth + 10
                                    implicitHeight: chip.implicitHeight + 4
                                    Label {
                                        id: chip
                                        objectName: "thisDeviceChip"
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: "THIS DEVICE"
                                        font.pixelSize: 10
                                        font.weight: Font.Bold
                                        color: page.theme.accentText
                                    }
                                }
                            }
                            Label {
                                objectName: "deviceLine"
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: deviceCard.modelData.line
                                font.pixelSize: 12
                                color: page.theme.mutedText
                            }
                        }
                        ToolButton {
                            objectName: "unlinkButton_" + deviceCard.modelData.id
                            visible: !deviceCard.own
                            enabled: !account.busy
                            icon.source: Qt.resolvedUrl("icons/link-off.svg")
                            icon.color: page.theme.errorText
                            ToolTip.visible: hovered || visualFocus
                            ToolTip.text: "Unlink device"
                            Accessible.name: "Unlink device"
                            onClicked: unlinkDialog.ask(deviceCard.modelData)
                        }
                    }
                }
            }
            Rectangle {
                objectName: "currentDeviceCard"
                visible: account.deviceCount === 0
                Layout.fillWidth: true
                implicitHeight: 60
                radius: 14
                color: page.theme.card
                border.color: page.theme.primary
                border.width: 2
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    spacing: 14
                    IconImage {
                        source: "icons/laptop.svg"
                        sourceSize: Qt.size(24, 24)
                        color: page.theme.accentText
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Current device registered"
                        font.weight: Font.DemiBold
                        color: page.theme.textPrimary
                    }
                }
            }

            // ---- Links ----
            Card {
                objectName: "linksCard"
                Layout.topMargin: 6
                LinkRow {
                    objectName: "ordersLink"
                    iconSource: "icons/parcel.svg"
                    title: "My Orders & Tracking"
                    subtitle: "Plans you bought and books on their way"
                    onClicked: Navigator.push(Navigator.Orders)
                }
                LinkRow {
                    objectName: "supportLink"
                    iconSource: "icons/help.svg"
                    title: "Help & Student Support"
                    subtitle: "Open support desk on " + account.site + "/support"
                    onClicked: account.openSupport()
                }
                LinkRow {
                    objectName: "checkUpdatesLink"
                    iconSource: "icons/update.svg"
                    iconColour: page.theme.infoText
                    title: "Check for Updates"
                    subtitle: "Official updates from " + account.site + "/downloads"
                    onClicked: InAppUpdateService.check(page, true)
                }
                LinkRow {
                    objectName: "deleteAccountLink"
                    iconSource: "icons/delete.svg"
                    iconColour: page.theme.errorText
                    title: "Delete Account & Data"
                    subtitle: "Request permanent deletion under Google Play policies"
                    onClicked: deletionDialog.open()
                }
            }

            Button {
                id: signOutButton
                objectName: "signOutButton"
                Layout.fillWidth: true
                Layout.topMargin: 6
                enabled: !account.busy
                text: "Sign Out of Account"
                icon.source: Qt.resolvedUrl("icons/sign-out.svg")
                background: Rectangle {
                    implicitHeight: 48
                    radius: 12
                    color: signOutButton.down ? Qt.alpha(page.theme.danger, 0.12) : "transparent"
                    border.color: page.theme.errorText
                    border.width: signOutButton.visualFocus ? 2 : 1
                }
                contentItem: IconLabel {
                    spacing: 8
                    icon.source: signOutButton.icon.source
                    icon.width: 20; icon.height: 20
                    icon.color: page.theme.errorText
                    text: signOutButton.text
                    font: signOutButton.font
                    color: page.theme.errorText
                }
                // Signing out takes the stored lessons with it: asked first.
                onClicked: signOutDialog.ask(visualFocus)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }

            Label {
                objectName: "versionLine"
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                text: account.versionText
                font.pixelSize: 12
                color: page.theme.mutedText
            }
        }
    }

    // ---- "Unlink Device?" ----
    ConfirmDialog {
        id: unlinkDialog
        objectName: "unlinkDialog"
        property var device: ({})
        function ask(device) {
            unlinkDialog.device = device
            open()
        }
        title: "Unlink Device?"
        iconSource: Qt.resolvedUrl("icons/link-off.svg")
        text: "Are you sure you want to unlink \"" + (device.deviceName || "")
              + "\"? It will no longer be authorized to play encrypted videos until registered again."
        confirmText: "Unlink"
        confirmObjectName: "unlinkConfirmButton"
        onConfirmed: account.unlink(device.id, device.deviceName)
    }

    // ---- "Sign Out?" ----
    ConfirmDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        property bool fromKeyboard: false
        property bool signingOut: false
        function ask(fromKeyboard) {
            signOutDialog.fromKeyboard = fromKeyboard
            signOutDialog.signingOut = false
            open()
        }
        title: "Sign Out?"
        iconSource: Qt.resolvedUrl("icons/sign-out.svg")
        text: account.signOutQuestion
        confirmText: "Sign Out"
        confirmObjectName: "signOutConfirmButton"
        onConfirmed: {
            signingOut = true
            account.signOut()
        }
        // Cancelled: the keyboard is back where the student left it.
        onClosed: if (!signingOut) signOutButton.forceActiveFocus(fromKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    // ---- "Delete Account & Data?" ----
    ConfirmDialog {
        id: deletionDialog
        objectName: "deletionDialog"
        title: "Delete Account & Data?"
        iconSource: Qt.resolvedUrl("icons/warning.svg")
        text: "In accordance with Google Play data protection policies, deleting your account will permanently wipe your login credentials, enrolled devices, and progress from Lumivesta servers.\n\nTo confirm, please submit a deletion request or contact support."
        confirmText: "Request Deletion"
        confirmObjectName: "requestDeletionButton"
        onConfirmed: account.requestDeletion()
    }
}
