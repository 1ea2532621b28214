import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Course
import Lumivesta.Updates

// The Home section: who is signed in, the access state with the ways into the course or to
// enrolment, and the lesson to continue with.
Page {
    id: page
    objectName: "dashboardScreen"

    // Asks the main navigation for another section (1: downloads, 2: online lectures).
    readonly property var theme: ThemeProvider.theme
    // Button texts as written, not in capitals.
    font.capitalization: Font.MixedCase
    readonly property color mutedText: theme.mutedText

    DashboardController {
        id: controller
        onAccessStatusRefreshed: Navigator.notify("Account status refreshed")
    }

    // The player writes the last-played lesson; the card follows when it closes.
    Connections {
        target: Navigator
        function onScreenClosed(destination) {
            if (destination === Navigator.Player)
                controller._loadLastPlayed()
        }
    }

    Component.onCompleted: {
        controller.open()
        Qt.callLater(() => {
            controller.afterFirstFrame()
            // Without a screen: it only fetches the version file and logs.
            InAppUpdateService.check(null)
        })
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    header: ToolBar {
        implicitHeight: 60
        // The style's tool bar text colour would be passed on to the buttons' tooltips, which
        // the style draws dark in both themes: the theme's own text colour applies instead.
        Material.foreground: undefined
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
            anchors.rightMargin: 12
            spacing: 12
            Rectangle {
                width: 32; height: 32; radius: 8
                color: "transparent"
                clip: true
                Image {
                    anchors.fill: parent
                    source: Assets.appIcon
                    sourceSize: Qt.size(64, 64)
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Lumivesta"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            ToolButton {
                objectName: "dashboardRefreshButton"
                icon.source: Qt.resolvedUrl("icons/refresh.svg")
                icon.color: page.theme.textPrimary
                enabled: !controller.refreshing
                onClicked: controller.pullToRefresh()
                ToolTip.visible: hovered
                ToolTip.text: "Refresh (F5)"
                Accessible.name: "Refresh"
            }
            ToolButton {
                objectName: "dashboardThemeButton"
                icon.source: ThemeProvider.isDark ? "icons/sun.svg" : "icons/moon.svg"
                icon.color: page.theme.textPrimary
                onClicked: ThemeProvider.toggle()
                ToolTip.visible: hovered
                ToolTip.text: ThemeProvider.isDark ? "Switch to Light Theme" : "Switch to Dark Theme"
                Accessible.name: ToolTip.text
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Refresh]
        enabled: page.visible
        onActivated: controller.pullToRefresh()
    }

    KeepFocusInView { flickable: flick }
    Flickable {
        id: flick
        objectName: "dashboardList"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        // Pulling the list down past its top refreshes it.
        onDragEnded: if (contentY < -70) controller.pullToRefresh()

        BusyIndicator {
            objectName: "dashboardRefreshIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(4, -flick.contentY - 44)
            width: 36; height: 36
            running: controller.refreshing
            visible: running
            z: 2
        }

        ColumnLayout {
            id: content
            width: Math.min(flick.width - 40, 900)
            x: (flick.width - width) / 2
            y: 24
            spacing: 20

            // ---- Offline: the session runs on what this computer kept ----
            OfflineIndicator {
                visible: controller.offline
                Layout.fillWidth: true
                theme: page.theme
            }

            // ---- Profile card ----
            Rectangle {
                objectName: "profileCard"
                Layout.fillWidth: true
                implicitHeight: profileRow.implicitHeight + 40
                radius: 16
                color: page.theme.card
                border.color: page.theme.cardBorder
                RowLayout {
                    id: profileRow
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 16
                    Rectangle {
                        width: 56; height: 56; radius: 28
                        color: page.theme.primary
                        Label {
                            objectName: "profileAvatarLetter"
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: controller.avatarLetter
                            color: page.theme.onPrimary
                            font.pixelSize: 24
                            font.weight: Font.Bold
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            Label {
                                objectName: "profileName"
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: controller.displayName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 18
                                font.weight: Font.Bold
                                color: page.theme.textPrimary
                            }
                            Rectangle {
                                radius: 10
                                color: controller.enrolled ? Qt.alpha(page.theme.primary, 0.15) : Qt.alpha(page.theme.warning, 0.15)
                                implicitWidth: chip.implicitWidth + 16
                                implicitHeight: chip.implicitHeight + 6
                                Label {
                                    id: chip
                                    objectName: "profileStatusChip"
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: controller.enrolled ? "ENROLLED" : "FREE USER"
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                    color: controller.enrolled ? page.theme.accentText : page.theme.warningText
                                }
                            }
                        }
                        Label {
                            objectName: "profileEmail"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: controller.email
                            elide: Text.ElideRight
                            color: page.mutedText
                        }
                        Label {
                            objectName: "profileAccessLine"
                            textFormat: Text.PlainText
                            visible: controller.enrolled
                            text: controller.accessLine
                            font.weight: Font.DemiBold
                            color: page.theme.accentText
                        }
                    }
                }
            }

            // ---- Course card ----
            // Offline, the enrolment prompts give way to the indicator: they need the service.
            Rectangle {
                objectName: controller.enrolled ? "courseCardEnrolled" : "courseCardNotEnrolled"
                visible: controller.enrolled || !controller.offline
                Layout.fillWidth: true
                implicitHeight: courseColumn.implicitHeight + 48
                radius: 16
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: controller.enrolled ? page.theme.courseCardFrom : page.theme.restrictedCardFrom }
                    GradientStop { position: 1; color: controller.enrolled ? page.theme.courseCardTo : page.theme.restrictedCardTo }
                }
                ColumnLayout {
                    id: courseColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 12
                    Rectangle {
                        radius: 12
                        color: Qt.alpha(page.theme.onCourseCard, 0.18)
                        implicitWidth: chipRow.implicitWidth + 20
                        implicitHeight: chipRow.implicitHeight + 8
                        RowLayout {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 6
                            IconImage {
                                source: controller.enrolled ? "icons/verified.svg" : "icons/lock.svg"
                                sourceSize: Qt.size(16, 16)
                                color: page.theme.onCourseCard
                            }
                            Label {
                                objectName: "courseChip"
                                textFormat: Text.PlainText
                                text: controller.enrolled ? "✓ COURSE PURCHASED - ACTIVE" : "COURSE NOT PURCHASED"
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: page.theme.onCourseCard
                            }
                        }
                    }
                    Label {
                        objectName: "courseTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: controller.enrolled ? "Complete Stock Market Masterclass" : "Student Account Notice"
                        wrapMode: Text.Wrap
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        color: page.theme.onCourseCard
                    }
                    Label {
                        objectName: "courseText"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        color: Qt.alpha(page.theme.onCourseCard, 0.9)
                        text: controller.enrolled
                              ? "13 Comprehensive Modules • 75 Video Lessons • Full Access"
                              : "This app provides video streaming and offline DRM playback for enrolled Lumivesta students. If you have already enrolled on our official website, sign in with your registered Google account or tap below to refresh your status."
                    }
                    RowLayout {
                        visible: controller.enrolled
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        spacing: 12
                        CardButton {
                            objectName: "offlineDownloadsButton"
                            Layout.fillWidth: true
                            text: "Offline Downloads"
                            icon.source: Qt.resolvedUrl("icons/download.svg")
                            onClicked: Navigator.openSection(Navigator.DownloadsSection)
                            textColor: page.theme.courseCardAction
                        }
                        CardButton {
                            objectName: "liveStreamButton"
                            Layout.fillWidth: true
                            text: "Live Stream"
                            icon.source: Qt.resolvedUrl("icons/broadcast.svg")
                            onClicked: Navigator.openSection(Navigator.LiveStreamSection)
                            fillColor: Qt.alpha(page.theme.onCourseCard, 0.15)
                            borderColor: Qt.alpha(page.theme.onCourseCard, 0.6)
                            textColor: page.theme.onCourseCard
                        }
                    }
                    CardButton {
                        objectName: "refreshAccessButton"
                        visible: !controller.enrolled
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        text: "Refresh Access Status"
                        icon.source: Qt.resolvedUrl("icons/refresh.svg")
                        onClicked: controller.refreshAccessStatus()
                        textColor: page.theme.restrictedCardFrom
                    }
                    CardButton {
                        objectName: "enrollButton"
                        visible: !controller.enrolled
                        Layout.fillWidth: true
                        text: "Enroll in Masterclass (Razorpay Checkout)"
                        onClicked: controller.openEnrolment()
                        fillColor: "transparent"
                        borderColor: Qt.alpha(page.theme.onCourseCard, 0.7)
                        textColor: page.theme.onCourseCard
                    }
                }
            }

            // ---- Continue learning ----
            RowLayout {
                spacing: 8
                Layout.topMargin: 4
                IconImage {
                    source: "icons/play-circle.svg"
                    sourceSize: Qt.size(22, 22)
                    color: page.theme.accentText
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Continue Learning"
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
            }

            Rectangle {
                objectName: "continueLoading"
                visible: CurriculumProvider.isLoading
                Layout.fillWidth: true
                implicitHeight: 120
                radius: 16
                color: page.theme.card
                border.color: page.theme.cardBorder
                BusyIndicator {
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }

            Rectangle {
                objectName: "noCurriculumBox"
                visible: !CurriculumProvider.isLoading && CurriculumProvider.moduleCount === 0
                Layout.fillWidth: true
                implicitHeight: 100
                radius: 16
                color: page.theme.card
                border.color: page.theme.cardBorder
                Label {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "No curriculum data available"
                    color: page.mutedText
                }
            }

            Rectangle {
                objectName: "continueCard"
                visible: !CurriculumProvider.isLoading && CurriculumProvider.moduleCount > 0 && controller.hasContinueCard
                Layout.fillWidth: true
                implicitHeight: continueColumn.implicitHeight + 40
                radius: 16
                color: page.theme.card
                border.color: page.theme.cardBorder
                ColumnLayout {
                    id: continueColumn
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            radius: 6
                            color: Qt.alpha(page.theme.primary, 0.15)
                            implicitWidth: headingChip.implicitWidth + 14
                            implicitHeight: headingChip.implicitHeight + 6
                            Label {
                                id: headingChip
                                objectName: "continueHeading"
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: controller.continueHeading
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: page.theme.accentText
                            }
                        }
                        Label {
                            objectName: "continueModuleTitle"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: controller.continueModuleTitle
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: page.mutedText
                        }
                    }
                    Label {
                        objectName: "continueVideoTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: controller.continueVideoTitle
                        wrapMode: Text.Wrap
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: page.theme.textPrimary
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Tap below to immediately resume watching your class with synced progress."
                        wrapMode: Text.Wrap
                        color: page.mutedText
                    }
                    AccentButton {
                        objectName: "continueButton"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        text: controller.continueButtonText
                        icon.source: Qt.resolvedUrl("icons/play.svg")
                        // The stored copy plays when there is one, else the stream.
                        onClicked: Navigator.openPlayer(controller.continueVideo, {
                            key: controller.continueVideo.moduleKey,
                            title: controller.continueModuleTitle
                        }, false, false)
                    }
                }
            }
        }
    }
}
