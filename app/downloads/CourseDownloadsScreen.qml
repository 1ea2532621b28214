import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Course
import Lumivesta.Offline
import Lumivesta.Downloads

// The "Downloads" section: the course module by module, a download control on every lesson
// and one per chapter; the stored lessons one click away in the title bar.
Page {
    id: page
    objectName: "courseDownloadsScreen"

    readonly property var theme: ThemeProvider.theme
    // Button texts as written, not in capitals.
    font.capitalization: Font.MixedCase
    readonly property var modules: CurriculumProvider.filteredModules

    CourseDownloadsController {
        id: rules
        onNotice: (text, kind, durationMs) => Navigator.notify(text, kind, durationMs)
        onEnrolmentRequired: enrolDialog.open()
        onAccessStatusRefreshed: Navigator.notify("Access status refreshed", "success", 4000)
    }

    // A transfer that fails says why, wherever the student is on this screen.
    Connections {
        target: DownloadManager
        function onDownloadFailed(key, message) {
            if (message !== "")
                Navigator.notify(message, "error", 6000)
        }
    }

    Component.onCompleted: Qt.callLater(rules.afterFirstFrame)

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
            anchors.rightMargin: 12
            spacing: 12
            Rectangle {
                width: 34; height: 34; radius: 8
                color: Qt.alpha(page.theme.primary, 0.15)
                IconImage {
                    anchors.centerIn: parent
                    source: "icons/download.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.theme.accentText
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Offline Downloads"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            ToolButton {
                objectName: "viewDownloadedFilesButton"
                icon.source: Qt.resolvedUrl("icons/folder.svg")
                icon.color: page.theme.textPrimary
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "View Downloaded Files"
                Accessible.name: "View Downloaded Files"
                onClicked: Navigator.push(Navigator.StoredLessons)
            }
        }
    }

    // ---- Loading ----
    BusyIndicator {
        objectName: "downloadsLoading"
        anchors.centerIn: parent
        running: CurriculumProvider.isLoading
        visible: running
    }

    // ---- Error with nothing held ----
    ColumnLayout {
        objectName: "downloadsErrorView"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !CurriculumProvider.isLoading && CurriculumProvider.hasError && CurriculumProvider.moduleCount === 0
        spacing: 12
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            source: "icons/cloud-off.svg"
            sourceSize: Qt.size(56, 56)
            color: page.theme.mutedText
        }
        Label {
            objectName: "downloadsErrorText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: CurriculumProvider.error
            color: page.theme.textPrimary
        }
        AccentButton {
            objectName: "downloadsRetryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Retry"
            icon.source: Qt.resolvedUrl("icons/refresh.svg")
            onClicked: CurriculumProvider.load()
        }
    }

    // ---- The list ----
    // A plain column of cards: a list view would hand focus to its current card whenever the
    // filter replaces its rows, taking it from the search field.
    KeepFocusInView { flickable: list }
    Flickable {
        id: list
        objectName: "downloadModuleList"
        anchors.fill: parent
        visible: !CurriculumProvider.isLoading && !(CurriculumProvider.hasError && CurriculumProvider.moduleCount === 0)
        contentHeight: listColumn.implicitHeight + 44
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // The row or card that takes the keyboard is scrolled into view.
        function reveal(item) {
            if (!item || !listColumn.contains(listColumn.mapFromItem(item, 0, 0)))
                return
            const top = listColumn.mapFromItem(item, 0, 0).y + listColumn.y
            const bottom = top + item.height
            if (top < contentY)
                contentY = Math.max(0, top - 12)
            else if (bottom > contentY + height)
                contentY = Math.min(contentHeight - height, bottom - height + 12)
        }
        Connections {
            target: page.Window.window
            function onActiveFocusItemChanged() {
                const item = page.Window.window ? page.Window.window.activeFocusItem : null
                if (item && list.visible)
                    list.reveal(item)
            }
        }

        ColumnLayout {
            id: listColumn
            x: 20
            y: 20
            width: list.width - 40
            spacing: 12

            TextField {
                objectName: "downloadsSearchField"
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                placeholderText: "Search modules or video lessons..."
                placeholderTextColor: page.theme.textSecondary
                leftPadding: 44
                // Always the query that filters the list (the lecture lists share it).
                text: CurriculumProvider.searchQuery
                onTextChanged: CurriculumProvider.setSearchQuery(text)
                Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                IconImage {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/search.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.theme.mutedText
                }
            }
            Loader {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                active: !rules.enrolled
                visible: active
                sourceComponent: EnrolmentBanner {
                    imageSource: Assets.masterclassPicture
                    heading: "Please enroll in the course to watch & download videos"
                    text: "Unlock 100+ hours of Hindi Share Market Masterclass, high-speed encrypted offline DRM downloads, and lifetime access."
                    lockIcon: Qt.resolvedUrl("icons/lock.svg")
                    refreshIcon: Qt.resolvedUrl("icons/refresh.svg")
                    onEnrollClicked: Navigator.push(Navigator.Plans)
                    onRefreshClicked: rules.refreshAccessStatus()
                }
            }
            Repeater {
                model: page.modules
                delegate: DownloadModuleCard {
                    Layout.fillWidth: true
                    controller: rules
                    expanded: number === 1
                }
            }
        }
    }

    // ---- "Enrollment Required" ----
    EnrolmentDialog {
        id: enrolDialog
        text: "Please enroll in the course to watch & download videos. If you have already enrolled on the website, tap Refresh Status."
        lockIcon: Qt.resolvedUrl("icons/lock.svg")
        onEnrollClicked: Navigator.push(Navigator.Plans)
        onRefreshClicked: rules.refreshAccessStatus()
    }
}
