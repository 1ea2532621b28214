import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Offline
import Lumivesta.Downloads

// The lessons stored on this computer: what they take of the disk, playing one, deleting one.
Page {
    id: page
    objectName: "downloadsScreen"

    readonly property var theme: ThemeProvider.theme
    font.capitalization: Font.MixedCase

    DownloadsController {
        id: controller
        onOpenPlayer: (video, module, isOfflineMode, forceOnline) =>
            Navigator.openPlayer(video, module, isOfflineMode, forceOnline)
        onAccessStatusRefreshed: Navigator.notify("Access status refreshed", "success", 4000)
    }

    function askToDelete(entry) {
        deleteDialog.entry = entry
        deleteDialog.open()
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // The keyboard starts here, so that Tab reaches the lessons and Escape leaves.
    focus: true
    StackView.onActivated: forceActiveFocus()
    Keys.onEscapePressed: Navigator.back()
    Keys.onBackPressed: Navigator.back()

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
            anchors.leftMargin: 8
            anchors.rightMargin: 20
            spacing: 10
            ToolButton {
                objectName: "downloadsBackButton"
                icon.source: Qt.resolvedUrl("icons/arrow-back.svg")
                icon.color: page.theme.textPrimary
                ToolTip.visible: hovered
                ToolTip.text: "Back"
                Accessible.name: "Back"
                onClicked: Navigator.back()
            }
            IconImage {
                source: "icons/offline-pin.svg"
                sourceSize: Qt.size(22, 22)
                color: page.theme.accentText
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Offline DRM Downloads"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
        }
    }

    KeepFocusInView { flickable: list }
    Flickable {
        id: list
        objectName: "storedLessonList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 44
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(list.width - 40, 900)
            x: (list.width - width) / 2
            y: 20
            spacing: 14

            // ---- Enrolment panel ----
            EnrolmentBanner {
                objectName: "downloadsEnrolmentPanel"
                Layout.fillWidth: true
                visible: !controller.enrolled
                label: "ENROLLMENT REQUIRED"
                heading: "Please enroll in the course to watch & download videos"
                text: "Offline encrypted DRM playback is available for enrolled students. Tap Enroll Now to get instant access."
                lockIcon: Qt.resolvedUrl("icons/lock.svg")
                refreshIcon: Qt.resolvedUrl("icons/refresh.svg")
                onEnrollClicked: Navigator.push(Navigator.Plans)
                onRefreshClicked: controller.refreshAccessStatus()
            }

            // ---- Summary ----
            Rectangle {
                objectName: "downloadsSummary"
                Layout.fillWidth: true
                implicitHeight: summaryRow.implicitHeight + 36
                radius: 16
                color: Qt.alpha(page.theme.primary, 0.1)
                border.color: Qt.alpha(page.theme.primary, 0.35)
                RowLayout {
                    id: summaryRow
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 16
                    Rectangle {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        radius: 12
                        color: Qt.alpha(page.theme.primary, 0.18)
                        IconImage {
                            anchors.centerIn: parent
                            source: "icons/disk.svg"
                            sourceSize: Qt.size(26, 26)
                            color: page.theme.accentText
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "downloadsCount"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: Wording.count(controller.count, "Offline Lecture", "Offline Lectures")
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: page.theme.textPrimary
                        }
                        Label {
                            objectName: "downloadsStorageUsed"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Total Storage Used: " + controller.storageUsed + " MB"
                            color: page.theme.mutedText
                        }
                        Label {
                            objectName: "downloadsFreeSpace"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            visible: controller.freeSpace !== ""
                            text: "Free on this disk: " + controller.freeSpace
                            font.pixelSize: 12
                            color: page.theme.mutedText
                        }
                    }
                }
            }

            // ---- Stored lessons ----
            Label {
                objectName: "downloadedLecturesHeading"
                textFormat: Text.PlainText
                visible: controller.count > 0
                Layout.topMargin: 6
                text: "Downloaded Lectures"
                font.pixelSize: 16
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            Repeater {
                model: controller.storedLessons
                delegate: StoredLessonCard {
                    required property var modelData
                    Layout.fillWidth: true
                    entry: modelData
                    onPlayRequested: controller.play(entry.subject, entry.videoId)
                    onDeleteRequested: page.askToDelete(entry)
                }
            }

            // ---- Nothing stored ----
            ColumnLayout {
                objectName: "downloadsEmptyState"
                visible: controller.count === 0
                Layout.fillWidth: true
                Layout.topMargin: 40
                spacing: 10
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    source: "icons/download.svg"
                    sourceSize: Qt.size(72, 72)
                    color: page.theme.mutedText
                }
                Label {
                    objectName: "downloadsEmptyTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "No offline lectures downloaded yet"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: page.theme.textPrimary
                }
                Label {
                    objectName: "downloadsEmptyText"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Layout.maximumWidth: 460
                    Layout.alignment: Qt.AlignHCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Browse the curriculum tab and tap the download icon on any lecture to watch offline without internet."
                    color: page.theme.mutedText
                }
            }
        }
    }

    // ---- "Delete Offline Lecture?" ----
    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteOfflineDialog"
        property var entry: null
        title: "Delete Offline Lecture?"
        iconSource: Qt.resolvedUrl("icons/warning.svg")
        text: "Are you sure you want to delete \"" + (entry ? entry.title : "")
              + "\"?\n\n⚠️ Note: Once deleted, you will need an active internet connection to download this video again to watch offline."
        confirmText: "Delete"
        textObjectName: "deleteOfflineText"
        cancelObjectName: "deleteOfflineCancelButton"
        confirmObjectName: "deleteOfflineConfirmButton"
        onConfirmed: {
            if (entry)
                controller.remove(entry.subject, entry.videoId)
        }
    }
}
