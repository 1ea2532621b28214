import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Shell
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Course
import Lumivesta.Updates
import Lumivesta.Downloads
import Lumivesta.Purchases

// The frame around the five main sections: a sidebar on a wide window, a bottom bar on a
// narrow one. Only the selected section exists; one that is left is built afresh next time.
Page {
    id: page
    objectName: "mainNavigationScreen"

    readonly property var theme: ThemeProvider.theme
    // Button texts as written, not in capitals.
    font.capitalization: Font.MixedCase
    readonly property bool wide: width >= 768
    readonly property int selectedIndex: nav.selectedIndex
    readonly property color mutedText: theme.mutedText
    readonly property string displayName: AuthProvider.userName !== "" ? AuthProvider.userName : "Student"

    readonly property var navItems: [
        { label: "Home", icon: "icons/dashboard.svg", selectedIcon: "icons/dashboard-filled.svg" },
        { label: "Downloads", icon: "icons/download.svg", selectedIcon: "icons/download-filled.svg" },
        { label: "Live Stream", icon: "icons/tethering.svg", selectedIcon: "icons/tethering.svg" },
        { label: "Store", icon: "icons/bag.svg", selectedIcon: "icons/bag-filled.svg" },
        { label: "Account", icon: "icons/person.svg", selectedIcon: "icons/person-filled.svg" }
    ]

    function handleBack() {
        if (exitDialog.visible)
            return
        if (nav.back() === NavigationController.AskToExit)
            exitDialog.open()
    }

    NavigationController { id: nav }

    // Any screen's way to switch sections (the dashboard's shortcuts to Downloads and Live Stream).
    Connections {
        target: Navigator
        function onSectionRequested(section) { nav.navigate(section) }
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // ---- Sidebar (wide windows) ----
    Rectangle {
        id: sidebar
        objectName: "sidebar"
        visible: page.wide
        width: 240
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: page.theme.surface

        Rectangle {
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            width: 1
            color: page.theme.divider
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Layout.bottomMargin: 24
                Layout.topMargin: 8
                Rectangle {
                    width: 36; height: 36; radius: 8
                    color: "transparent"
                    clip: true
                    Image {
                        anchors.fill: parent
                        source: Assets.appIcon
                        sourceSize: Qt.size(72, 72)
                        smooth: true
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Label {
                        textFormat: Text.PlainText
                        text: "Lumivesta"
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: page.theme.textPrimary
                    }
                    Rectangle {
                        objectName: "versionBadge"
                        radius: 4
                        color: Qt.alpha(page.theme.primary, 0.12)
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: badgeText.implicitHeight + 4
                        Label {
                            id: badgeText
                            objectName: "versionBadgeText"
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            // The running build, not a number written here that can fall behind it.
                            text: "v" + Qt.application.version + " Desktop"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: page.theme.accentText
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                // Up here, beside the name of the app, so the student's e-mail below has the
                // footer's width to itself and is shown whole.
                ToolButton {
                    objectName: "sidebarThemeButton"
                    icon.source: ThemeProvider.isDark ? "icons/sun.svg" : "icons/moon.svg"
                    icon.color: page.theme.textPrimary
                    onClicked: ThemeProvider.toggle()
                    ToolTip.visible: hovered
                    ToolTip.text: ThemeProvider.isDark ? "Light Theme" : "Dark Theme"
                    Accessible.name: ToolTip.text
                }
            }

            Repeater {
                model: page.navItems
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: page.selectedIndex === index
                    objectName: "sidebarItem" + index
                    Layout.fillWidth: true
                    implicitHeight: 46
                    focusPolicy: Qt.StrongFocus
                    onClicked: nav.navigate(index)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Accessible.name: modelData.label

                    background: Rectangle {
                        radius: 10
                        color: row.selected
                               ? Qt.alpha(page.theme.primary, page.theme.dark ? 0.15 : 0.10)
                               : (row.hovered ? Qt.alpha(page.theme.mutedText, 0.08) : "transparent")
                        // The keyboard's place: a full ring, stronger than the selection's.
                        border.width: row.visualFocus ? 2 : (row.selected ? 1 : 0)
                        border.color: row.visualFocus ? page.theme.accentText : Qt.alpha(page.theme.primary, 0.5)
                        Behavior on color { ColorAnimation { duration: 180 } }
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        IconImage {
                            source: row.selected ? row.modelData.selectedIcon : row.modelData.icon
                            sourceSize: Qt.size(22, 22)
                            color: row.selected ? page.theme.accentText : page.mutedText
                            Behavior on color { ColorAnimation { duration: 180 } }
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: row.modelData.label
                            font.pixelSize: 14
                            font.weight: row.selected ? Font.Bold : Font.Normal
                            color: row.selected ? page.theme.accentText : page.theme.textPrimary
                            Behavior on color { ColorAnimation { duration: 180 } }
                        }
                        Rectangle {
                            width: 6; height: 6; radius: 3
                            color: page.theme.accentText
                            opacity: row.selected ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 180 } }
                        }
                    }
                }
            }

            Item { Layout.fillHeight: true }

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: page.theme.divider
            }

            RowLayout {
                objectName: "sidebarFooter"
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 10
                Rectangle {
                    width: 36; height: 36; radius: 18
                    color: page.theme.primary
                    Label {
                        objectName: "sidebarAvatar"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        // The product's initial when no name is known.
                        text: AuthProvider.userName !== "" ? AuthProvider.userName.charAt(0).toUpperCase() : "L"
                        color: page.theme.onPrimary
                        font.weight: Font.Bold
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "sidebarName"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: page.displayName
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.weight: Font.DemiBold
                        color: page.theme.textPrimary
                    }
                    Label {
                        objectName: "sidebarEmail"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: AuthProvider.userEmail
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        color: page.mutedText
                    }
                }
            }
        }
    }

    // ---- The selected section ----
    Loader {
        id: section
        objectName: "sectionLoader"
        anchors {
            left: page.wide ? sidebar.right : parent.left
            right: parent.right
            top: parent.top
            bottom: page.wide ? parent.bottom : bottomBar.top
        }
        focus: true
        sourceComponent: [dashboardSection, downloadsSection, streamSection, storeSection, accountSection][page.selectedIndex]
    }

    Component {
        id: dashboardSection
        DashboardScreen {}
    }
    Component {
        id: streamSection
        OnlineStreamScreen {}
    }
    Component {
        id: downloadsSection
        CourseDownloadsScreen {}
    }
    Component {
        id: storeSection
        ShopScreen {}
    }
    Component {
        id: accountSection
        DevicesScreen {}
    }

    // ---- Bottom bar (narrow windows) ----
    Rectangle {
        id: bottomBar
        objectName: "bottomBar"
        visible: !page.wide
        height: page.wide ? 0 : 68
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        color: page.theme.surface
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 1
            color: page.theme.divider
        }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: page.navItems
                delegate: ItemDelegate {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool selected: page.selectedIndex === index
                    objectName: "bottomItem" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // A delegate takes no keyboard of itself: the bar is the narrow window's only way between sections.
                    focusPolicy: Qt.StrongFocus
                    onClicked: nav.navigate(index)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Accessible.name: modelData.label
                    background: Rectangle {
                        color: "transparent"
                        radius: 10
                        border.width: tab.visualFocus ? 2 : 0
                        border.color: page.theme.accentText
                    }
                    contentItem: ColumnLayout {
                        spacing: 4
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            width: 56; height: 28; radius: 14
                            color: tab.selected ? Qt.alpha(page.theme.primary, page.theme.dark ? 0.15 : 0.10) : "transparent"
                            Behavior on color { ColorAnimation { duration: 180 } }
                            IconImage {
                                anchors.centerIn: parent
                                source: tab.selected ? tab.modelData.selectedIcon : tab.modelData.icon
                                sourceSize: Qt.size(22, 22)
                                color: tab.selected ? page.theme.accentText : page.mutedText
                            }
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.alignment: Qt.AlignHCenter
                            text: tab.modelData.label
                            font.pixelSize: 12
                            font.weight: tab.selected ? Font.Bold : Font.Normal
                            color: tab.selected ? page.theme.accentText : page.mutedText
                        }
                    }
                }
            }
        }
    }

    // ---- Back: Escape and the mouse's back button ----
    // Window-wide, so only while this frame is what the window shows: a screen pushed over
    // it (the player) handles Escape itself.
    Shortcut {
        sequences: [StandardKey.Back, "Escape"]
        enabled: !exitDialog.visible && (page.StackView.view ? page.StackView.status === StackView.Active : page.visible)
        onActivated: page.handleBack()
    }
    MouseArea {
        anchors.fill: parent
        z: 100
        acceptedButtons: Qt.BackButton
        onClicked: page.handleBack()
    }

    Dialog {
        id: exitDialog
        objectName: "exitDialog"
        font.capitalization: Font.MixedCase
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(380, page.width - 48)
        padding: 24
        // Cancel has the keyboard, and shows it as when Tab took it there.
        onOpened: exitCancelButton.forceActiveFocus(Qt.TabFocusReason)

        contentItem: ColumnLayout {
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 64; height: 64; radius: 32
                color: Qt.alpha(page.theme.alert, 0.12)
                IconImage {
                    anchors.centerIn: parent
                    source: "icons/exit.svg"
                    sourceSize: Qt.size(30, 30)
                    color: page.theme.errorText
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                text: "Exit Lumivesta?"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Are you sure you want to close the application?"
                color: page.mutedText
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 12
                Button {
                    id: exitCancelButton
                    objectName: "exitCancelButton"
                    text: "Cancel"
                    flat: true
                    onClicked: exitDialog.close()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        implicitWidth: 110; implicitHeight: 40; radius: 8
                        color: "transparent"
                        border.width: exitCancelButton.visualFocus ? 2 : 1
                        border.color: exitCancelButton.visualFocus ? page.theme.accentText : page.theme.divider
                    }
                }
                Button {
                    id: exitConfirmButton
                    objectName: "exitConfirmButton"
                    text: "Exit App"
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: {
                        exitDialog.close()
                        Qt.quit()
                    }
                    contentItem: Label {
                        textFormat: Text.PlainText
                        text: "Exit App"
                        color: page.theme.onDanger
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 110; implicitHeight: 40; radius: 8
                        color: page.theme.danger
                        border.width: exitConfirmButton.visualFocus ? 2 : 0
                        border.color: page.theme.textPrimary
                    }
                }
            }
        }
        background: Rectangle {
            radius: 16
            color: page.theme.surface
            border.color: page.theme.divider
        }
    }

    // The update check with this screen as its context, once, when it is first shown: it
    // may show the update dialog.
    Component.onCompleted: Qt.callLater(() => InAppUpdateService.check(page))
}
