import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Account

// Shown when a sign-in was refused because the account already has its two devices: the
// student may unlink one of them. A tap outside does not close it.
Dialog {
    id: dialog
    objectName: "deviceLimitDialog"

    signal unlinkRequested(string deviceId)

    // Button texts as written, like the other dialogs', not in the style's capitals.
    font.capitalization: Font.MixedCase
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 32 : 480)
    modal: true
    Overlay.modal: Rectangle { color: ThemeProvider.theme.scrim }
    closePolicy: Popup.CloseOnEscape
    padding: 24
    Material.theme: Material.Dark
    // Over the sign-in screen, in its dark colours whichever theme the student chose.
    readonly property var theme: ThemeProvider.darkTheme
    Material.background: theme.surface

    header: RowLayout {
        spacing: 12
        Item { implicitWidth: 12 }
        Image {
            source: "icons/devices.svg"
            sourceSize: Qt.size(26, 26)
            Layout.topMargin: 24
        }
        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 24
            Layout.fillWidth: true
            text: "Device Limit Reached"
            font.pixelSize: 20
            font.weight: Font.Bold
            color: dialog.theme.textPrimary
        }
    }

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Maximum 2 active devices allowed per student. Please unlink an older device below to register this device:"
            color: Qt.alpha(dialog.theme.textPrimary, 0.8)
        }

        // A column of its own: the layout around it crashed (Qt 6.4) laying out rows the
        // repeater had already deleted when the dialog opened.
        Column {
            Layout.fillWidth: true
            spacing: 12
            Repeater {
                model: AuthProvider.currentDevices
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "deviceRow" + index
                    width: parent ? parent.width : 0
                    implicitHeight: 52
                    radius: 8
                    color: dialog.theme.background
                    border.color: dialog.theme.cardBorder

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        spacing: 12
                        Image {
                            source: modelData.platform === "android" || modelData.platform === "ios"
                                    ? "icons/phone.svg" : "icons/laptop.svg"
                            sourceSize: Qt.size(22, 22)
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: modelData.deviceName ? modelData.deviceName : "Unknown Device"
                            elide: Text.ElideRight
                            color: dialog.theme.textPrimary
                        }
                        Button {
                            objectName: "unlinkButton" + index
                            flat: true
                            text: "Unlink"
                            Material.foreground: dialog.theme.errorText
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onClicked: {
                                const id = modelData.id ? String(modelData.id) : ""
                                dialog.close()
                                dialog.unlinkRequested(id)
                            }
                        }
                    }
                }
            }
        }

        Label {
            objectName: "noDevicesText"
            textFormat: Text.PlainText
            visible: AuthProvider.currentDevices.length === 0
            text: "No devices reported"
            color: Qt.alpha(dialog.theme.textPrimary, 0.6)
        }
    }

    footer: DialogButtonBox {
        Material.background: "transparent"
        Button {
            objectName: "deviceDialogCancel"
            text: "Cancel"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
