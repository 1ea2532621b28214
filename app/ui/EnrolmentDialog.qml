import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// "Enrollment Required": asked when a student without access taps what needs it. "Close",
// "Refresh Status" (refreshClicked) and "Enroll Now" (enrollClicked) each close it first.
Dialog {
    id: dialog
    objectName: "enrolmentDialog"

    readonly property var theme: ThemeProvider.theme
    property string text
    property url lockIcon
    signal enrollClicked()
    signal refreshClicked()

    font.capitalization: Font.MixedCase
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    padding: 24
    background: Rectangle {
        radius: 16
        color: dialog.theme.surface
        border.color: dialog.theme.divider
    }
    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 10
            IconImage {
                source: dialog.lockIcon
                sourceSize: Qt.size(22, 22)
                color: dialog.theme.warningText
            }
            Label {
                textFormat: Text.PlainText
                text: "Enrollment Required"
                font.pixelSize: 19
                font.weight: Font.Bold
                color: dialog.theme.textPrimary
            }
        }
        Label {
            objectName: "enrolmentText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.text
            color: dialog.theme.mutedText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            spacing: 8
            Button {
                objectName: "enrolmentCloseButton"
                text: "Close"
                flat: true
                onClicked: dialog.close()
            }
            Button {
                id: refreshButton
                objectName: "enrolmentRefreshButton"
                text: "Refresh Status"
                flat: true
                onClicked: {
                    dialog.close()
                    dialog.refreshClicked()
                }
                background: Rectangle {
                    implicitHeight: 40; radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: dialog.theme.primary
                }
            }
            AccentButton {
                objectName: "enrolmentEnrollButton"
                text: "Enroll Now"
                onClicked: {
                    dialog.close()
                    dialog.enrollClicked()
                }
            }
        }
    }
}
