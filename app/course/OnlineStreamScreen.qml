import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Course

// The "Live Stream" section: the curriculum module by module with a search field; enrolled
// students stream any lesson, others are steered to enrolment.
Page {
    id: page
    objectName: "onlineStreamScreen"

    readonly property var theme: ThemeProvider.theme
    // Button texts as written, not in capitals.
    font.capitalization: Font.MixedCase
    readonly property color mutedText: theme.mutedText
    readonly property var modules: CurriculumProvider.filteredModules

    OnlineStreamController {
        id: controller
        onAccessStatusRefreshed: Navigator.notify("Access status refreshed")
        onEnrolmentRequired: enrolDialog.open()
        onConnectionRequired: Navigator.notify(
            "You are offline: streaming needs an internet connection. Downloaded lessons still play.", "hint")
        // The player over the main navigation (isOfflineMode false, forceOnline true).
        onOpenPlayer: (video, moduleTitle, isOfflineMode, forceOnline) => {
            Navigator.openPlayer(video, { key: video.moduleKey, title: moduleTitle }, isOfflineMode, forceOnline)
        }
    }

    Component.onCompleted: Qt.callLater(controller.afterFirstFrame)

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
                width: 34; height: 34; radius: 8
                color: Qt.alpha(page.theme.primary, 0.15)
                IconImage {
                    anchors.centerIn: parent
                    source: "icons/broadcast.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.theme.accentText
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Online Live Stream"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
        }
    }

    // ---- Loading ----
    BusyIndicator {
        objectName: "streamLoading"
        anchors.centerIn: parent
        running: CurriculumProvider.isLoading
        visible: running
    }

    // ---- Error with nothing held ----
    ColumnLayout {
        objectName: "streamErrorView"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !CurriculumProvider.isLoading && CurriculumProvider.hasError && CurriculumProvider.moduleCount === 0
        spacing: 12
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            source: "icons/cloud-off.svg"
            sourceSize: Qt.size(56, 56)
            color: page.mutedText
        }
        Label {
            objectName: "streamErrorText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: CurriculumProvider.error
            color: page.theme.textPrimary
        }
        AccentButton {
            objectName: "streamRetryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Retry"
            icon.source: Qt.resolvedUrl("icons/refresh.svg")
            onClicked: CurriculumProvider.load()
        }
    }

    // ---- The list ----
    // A plain column of cards rather than a list view: a list view hands focus to its current
    // card whenever the filter replaces its rows, which would take it from the search field.
    Flickable {
        id: list
        objectName: "moduleList"
        anchors.fill: parent
        visible: !CurriculumProvider.isLoading && !(CurriculumProvider.hasError && CurriculumProvider.moduleCount === 0)
        contentHeight: listColumn.implicitHeight + 44
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: listColumn
            x: 20
            y: 20
            width: list.width - 40
            spacing: 12

            TextField {
                id: searchField
                objectName: "streamSearchField"
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                placeholderText: "Search modules or video lessons..."
                placeholderTextColor: page.theme.textSecondary
                leftPadding: 44
                // Always the query that filters the list (it is shared with the downloads
                // list, and a sign-out clears it): the list never looks filtered for no reason.
                text: CurriculumProvider.searchQuery
                onTextChanged: CurriculumProvider.setSearchQuery(text)
                IconImage {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/search.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.mutedText
                }
            }
            OfflineIndicator {
                visible: controller.offline
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                theme: page.theme
            }
            // Enrolment needs the service: offline, the indicator speaks instead.
            Loader {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                active: !controller.enrolled && !controller.offline
                visible: active
                sourceComponent: purchaseBanner
            }
            Repeater {
                model: page.modules
                delegate: ModuleCard {
                    Layout.fillWidth: true
                    theme: page.theme
                    mutedText: page.mutedText
                    expanded: number === 1
                    streamEnabled: controller.playerAvailable || !controller.enrolled
                    onStreamTapped: (video, moduleTitle) => controller.stream(video, moduleTitle)
                    durationText: seconds => controller.durationText(seconds)
                }
            }
        }
    }

    // ---- Purchase banner (students without access) ----
    Component {
        id: purchaseBanner
        Rectangle {
            objectName: "purchaseBanner"
            implicitHeight: bannerColumn.implicitHeight
            radius: 16
            color: page.theme.card
            border.color: Qt.alpha(page.theme.warning, 0.5)
            clip: true
            ColumnLayout {
                id: bannerColumn
                anchors { left: parent.left; right: parent.right }
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 150
                    color: page.theme.inset
                    radius: 16
                    Image {
                        anchors.fill: parent
                        anchors.margins: 1
                        source: "qrc:/lumivesta/assets/product_images/lumivesta-masterclass.webp"
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 10
                    Rectangle {
                        radius: 10
                        color: Qt.alpha(page.theme.warning, 0.15)
                        implicitWidth: lockRow.implicitWidth + 16
                        implicitHeight: lockRow.implicitHeight + 6
                        RowLayout {
                            id: lockRow
                            anchors.centerIn: parent
                            spacing: 6
                            IconImage {
                                source: "icons/lock.svg"
                                sourceSize: Qt.size(14, 14)
                                color: page.theme.warningText
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: "COURSE ENROLLMENT REQUIRED"
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: page.theme.warningText
                            }
                        }
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Please enroll in the course to watch the videos"
                        wrapMode: Text.Wrap
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: page.theme.textPrimary
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Watch full HD stock market lectures, price action strategies, and live trading masterclass with verified student access."
                        wrapMode: Text.Wrap
                        color: page.mutedText
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        spacing: 12
                        AccentButton {
                            objectName: "bannerEnrollButton"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 3
                            text: "Enroll Now"
                            onClicked: Navigator.push(Navigator.Plans)
                        }
                        Button {
                            objectName: "bannerRefreshButton"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 2
                            text: "Refresh"
                            icon.source: Qt.resolvedUrl("icons/refresh.svg")
                            flat: true
                            onClicked: controller.refreshAccessStatus()
                        }
                    }
                }
            }
        }
    }

    // ---- "Enrollment Required" ----
    Dialog {
        id: enrolDialog
        objectName: "enrolmentDialog"
        font.capitalization: Font.MixedCase
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(460, page.width - 48)
        padding: 24
        background: Rectangle {
            radius: 16
            color: page.theme.surface
            border.color: page.theme.divider
        }
        contentItem: ColumnLayout {
            spacing: 14
            RowLayout {
                spacing: 10
                IconImage {
                    source: "icons/lock.svg"
                    sourceSize: Qt.size(22, 22)
                    color: page.theme.warningText
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Enrollment Required"
                    font.pixelSize: 19
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Please enroll in the course to watch the videos. If you have already enrolled on the website, tap Refresh Status."
                color: page.mutedText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 6
                spacing: 8
                Button {
                    objectName: "enrolmentCloseButton"
                    text: "Close"
                    flat: true
                    onClicked: enrolDialog.close()
                }
                Button {
                    objectName: "enrolmentRefreshButton"
                    text: "Refresh Status"
                    flat: true
                    onClicked: {
                        enrolDialog.close()
                        controller.refreshAccessStatus()
                    }
                    background: Rectangle {
                        implicitHeight: 40; radius: 8
                        color: "transparent"
                        border.color: page.theme.primary
                    }
                }
                AccentButton {
                    objectName: "enrolmentEnrollButton"
                    text: "Enroll Now"
                    onClicked: {
                        enrolDialog.close()
                        Navigator.push(Navigator.Plans)
                    }
                }
            }
        }
    }
}
