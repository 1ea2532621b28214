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
                            text: controller.count + " Offline Lectures"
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
    Dialog {
        id: deleteDialog
        objectName: "deleteOfflineDialog"
        property var entry: null
        font.capitalization: Font.MixedCase
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(480, page.width - 48)
        padding: 24
        onOpened: cancelDelete.forceActiveFocus()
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
                    source: "icons/warning.svg"
                    sourceSize: Qt.size(22, 22)
                    color: page.theme.errorText
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Delete Offline Lecture?"
                    font.pixelSize: 19
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
            }
            Label {
                objectName: "deleteOfflineText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Are you sure you want to delete \"" + (deleteDialog.entry ? deleteDialog.entry.title : "")
                      + "\"?\n\n⚠️ Note: Once deleted, you will need an active internet connection to download this video again to watch offline."
                color: page.theme.mutedText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 6
                spacing: 8
                Button {
                    id: cancelDelete
                    objectName: "deleteOfflineCancelButton"
                    text: "Cancel"
                    flat: true
                    onClicked: deleteDialog.close()
                    Keys.onReturnPressed: clicked()
                }
                Button {
                    objectName: "deleteOfflineConfirmButton"
                    text: "Delete"
                    icon.source: Qt.resolvedUrl("icons/delete.svg")
                    background: Rectangle {
                        implicitHeight: 40; radius: 8
                        color: parent.down ? Qt.darker(page.theme.danger, 1.1) : page.theme.danger
                    }
                    contentItem: IconLabel {
                        spacing: 6
                        icon.source: parent.icon.source
                        icon.width: 18; icon.height: 18
                        icon.color: page.theme.onDanger
                        text: parent.text
                        font: parent.font
                        color: page.theme.onDanger
                    }
                    Keys.onReturnPressed: clicked()
                    onClicked: {
                        const entry = deleteDialog.entry
                        deleteDialog.close()
                        if (entry)
                            controller.remove(entry.subject, entry.videoId)
                    }
                }
            }
        }
    }
}
