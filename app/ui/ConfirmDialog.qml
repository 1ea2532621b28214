import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// Asks before something that cannot be undone: a title with a warning icon, the text,
// "Cancel" (which has the keyboard) and a red confirm button. Closes on Escape or a press
// outside; the confirm button closes it before confirmed() is sent.
Dialog {
    id: dialog

    readonly property var theme: ThemeProvider.theme
    property url iconSource
    property string text
    property string confirmText
    property string textObjectName: objectName + "Text"
    property string cancelObjectName: objectName + "CancelButton"
    property string confirmObjectName: objectName + "ConfirmButton"
    signal confirmed()

    font.capitalization: Font.MixedCase
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    padding: 24
    // Shown as when Tab took it there: the student sees where the keyboard is.
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
    background: Rectangle {
        radius: 16
        color: dialog.theme.surface
        border.color: dialog.theme.divider
    }
    header: null
    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 10
            IconImage {
                source: dialog.iconSource
                sourceSize: Qt.size(22, 22)
                color: dialog.theme.errorText
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: dialog.title
                wrapMode: Text.Wrap
                font.pixelSize: 19
                font.weight: Font.Bold
                color: dialog.theme.textPrimary
            }
        }
        Label {
            objectName: dialog.textObjectName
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
                id: cancelButton
                objectName: dialog.cancelObjectName
                text: "Cancel"
                flat: true
                onClicked: dialog.close()
            }
            Button {
                id: confirmButton
                objectName: dialog.confirmObjectName
                text: dialog.confirmText
                background: Rectangle {
                    implicitHeight: 40
                    radius: 8
                    color: confirmButton.down ? Qt.darker(dialog.theme.danger, 1.1) : dialog.theme.danger
                }
                contentItem: Label {
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: confirmButton.text
                    font: confirmButton.font
                    color: dialog.theme.onDanger
                }
                onClicked: {
                    dialog.close()
                    dialog.confirmed()
                }
            }
        }
    }
}
