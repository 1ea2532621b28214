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
    KeepFocusInView { flickable: list }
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
            Label {
                objectName: "streamNoMatchText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                visible: text !== ""
                wrapMode: Text.Wrap
                text: controller.noMatchText
                color: page.mutedText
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
        EnrolmentBanner {
            imageSource: Assets.masterclassPicture
            heading: "Please enroll in the course to watch the videos"
            text: "Watch full HD stock market lectures, price action strategies, and live trading masterclass with verified student access."
            lockIcon: Qt.resolvedUrl("icons/lock.svg")
            refreshIcon: Qt.resolvedUrl("icons/refresh.svg")
            onEnrollClicked: Navigator.push(Navigator.Plans)
            onRefreshClicked: controller.refreshAccessStatus()
        }
    }

    // ---- "Enrollment Required" ----
    EnrolmentDialog {
        id: enrolDialog
        text: "Please enroll in the course to watch the videos. If you have already enrolled on the website, tap Refresh Status."
        lockIcon: Qt.resolvedUrl("icons/lock.svg")
        onEnrollClicked: Navigator.push(Navigator.Plans)
        onRefreshClicked: controller.refreshAccessStatus()
    }
}
