import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// One order of the orders list: product, status and order line in a header that opens and
// closes it; the courier details, the four steps and the delivery address below.
Rectangle {
    id: card

    // One order as OrderProvider.orders holds it.
    required property var order
    readonly property var theme: ThemeProvider.theme
    property bool expanded: true
    // The list scrolls with Up and Down wherever the keyboard is on the card.
    signal scrollRequested(int steps)

    // Each status: its mark, its colour as a tint, and its colour as text (the theme's
    // readable shade of the same hue).
    readonly property var status: ({
        delivered: { icon: "icons/check-circle.svg", tint: theme.primary, text: theme.accentText },
        shipped: { icon: "icons/truck.svg", tint: theme.info, text: theme.infoText },
        processing: { icon: "icons/clock.svg", tint: theme.amber, text: theme.amberText },
        placed: { icon: "icons/clock.svg", tint: theme.amber, text: theme.amberText }
    })[order.statusKind] || ({ icon: "icons/clock.svg", tint: theme.amber, text: theme.amberText })
    readonly property color shipmentTint: theme.info

    objectName: "orderCard_" + order.orderId
    implicitHeight: column.implicitHeight
    radius: 16
    color: theme.card
    border.color: theme.cardBorder
    clip: true

    // A step of the progress line: a green circle with a check when reached, grey when not.
    component StepNode: ColumnLayout {
        id: node
        required property int step
        required property string label
        readonly property bool active: card.order.currentStep >= step
        objectName: "orderStep" + step
        spacing: 6
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 28
            implicitHeight: 28
            radius: 14
            color: node.active ? card.theme.primary : Qt.alpha(card.theme.mutedText, 0.25)
            IconImage {
                anchors.centerIn: parent
                visible: node.active
                source: "icons/check.svg"
                sourceSize: Qt.size(16, 16)
                // White on this green reads at 2.2:1: the theme's text colour for the green.
                color: card.theme.onPrimary
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: node.label
            font.pixelSize: 12
            font.weight: node.active ? Font.Bold : Font.Normal
            color: node.active ? card.theme.textPrimary : card.theme.mutedText
        }
    }
    component StepConnector: Rectangle {
        required property int step
        readonly property bool active: card.order.currentStep > step
        objectName: "orderConnector" + step
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 12.5
        implicitHeight: 3
        radius: 1.5
        color: active ? card.theme.primary : Qt.alpha(card.theme.mutedText, 0.2)
    }
    // A line of a box: plain text (it comes from the service), wrapped.
    component BoxLine: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: card.theme.textSecondary
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right }
        spacing: 0

        ItemDelegate {
            id: header
            objectName: "orderHeader"
            Layout.fillWidth: true
            focusPolicy: Qt.StrongFocus
            topPadding: 16
            bottomPadding: 16
            leftPadding: 18
            rightPadding: 14
            onClicked: card.expanded = !card.expanded
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onUpPressed: card.scrollRequested(-1)
            Keys.onDownPressed: card.scrollRequested(1)
            Accessible.name: card.order.productName + ", " + card.order.statusLabel
            Accessible.description: card.order.subtitle
            background: Rectangle {
                radius: 16
                color: header.down ? Qt.alpha(card.theme.primary, 0.10)
                     : header.hovered ? Qt.alpha(card.theme.primary, 0.05) : "transparent"
                border.width: header.activeFocus ? 2 : 0
                border.color: card.theme.textPrimary
            }
            contentItem: RowLayout {
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Label {
                            objectName: "orderTitle"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: card.order.productName
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            font.weight: Font.Bold
                            color: card.theme.textPrimary
                        }
                        Rectangle {
                            objectName: "orderStatusChip"
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: chipRow.implicitWidth + 16
                            implicitHeight: chipRow.implicitHeight + 8
                            radius: height / 2
                            color: Qt.alpha(card.status.tint, 0.15)
                            border.color: Qt.alpha(card.status.tint, 0.5)
                            RowLayout {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 5
                                IconImage {
                                    objectName: "orderStatusMark"
                                    source: card.status.icon
                                    sourceSize: Qt.size(14, 14)
                                    color: card.status.text
                                }
                                Label {
                                    objectName: "orderStatusLabel"
                                    textFormat: Text.PlainText
                                    text: card.order.statusLabel
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    color: card.status.text
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "orderSubtitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: card.order.subtitle
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: card.theme.mutedText
                    }
                }
                IconImage {
                    Layout.alignment: Qt.AlignVCenter
                    source: "icons/chevron.svg"
                    sourceSize: Qt.size(20, 20)
                    color: card.theme.mutedText
                    rotation: card.expanded ? 270 : 90
                    Behavior on rotation { NumberAnimation { duration: 150 } }
                }
            }
        }

        ColumnLayout {
            objectName: "orderDetails"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 18
            spacing: 16

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: card.theme.divider
            }

            // ---- Courier ----
            Rectangle {
                objectName: "shipmentBox"
                visible: card.order.hasShipment
                Layout.fillWidth: true
                implicitHeight: shipmentColumn.implicitHeight + 28
                radius: 12
                color: Qt.alpha(card.shipmentTint, 0.08)
                border.color: Qt.alpha(card.shipmentTint, 0.35)
                ColumnLayout {
                    id: shipmentColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
                    spacing: 6
                    RowLayout {
                        spacing: 8
                        IconImage {
                            source: "icons/truck.svg"
                            sourceSize: Qt.size(18, 18)
                            color: card.theme.infoText
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: "Live Courier Tracking"
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            color: card.theme.infoText
                        }
                    }
                    BoxLine {
                        objectName: "courierLine"
                        text: "Courier: " + card.order.courierName
                        color: card.theme.textPrimary
                    }
                    BoxLine {
                        objectName: "awbLine"
                        visible: card.order.trackingNumber !== ""
                        text: "AWB Tracking Number: " + card.order.trackingNumber
                        color: card.theme.textPrimary
                        font.weight: Font.DemiBold
                    }
                    BoxLine {
                        objectName: "expectedDeliveryLine"
                        visible: card.order.estimatedDelivery !== ""
                        text: "Expected Delivery: " + card.order.estimatedDelivery
                        color: card.theme.accentText
                        font.weight: Font.DemiBold
                    }
                }
            }

            // ---- Progress ----
            RowLayout {
                objectName: "orderProgress"
                Layout.fillWidth: true
                spacing: 6
                StepNode { step: 0; label: "Placed" }
                StepConnector { step: 0 }
                StepNode { step: 1; label: "Processing" }
                StepConnector { step: 1 }
                StepNode { step: 2; label: "Shipped" }
                StepConnector { step: 2 }
                StepNode { step: 3; label: "Delivered" }
            }

            // ---- Address ----
            Rectangle {
                objectName: "addressBox"
                Layout.fillWidth: true
                implicitHeight: addressColumn.implicitHeight + 28
                radius: 12
                color: card.theme.inset
                border.color: card.theme.cardBorder
                ColumnLayout {
                    id: addressColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
                    spacing: 6
                    RowLayout {
                        spacing: 8
                        IconImage {
                            source: "icons/location.svg"
                            sourceSize: Qt.size(18, 18)
                            color: card.theme.textSecondary
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: "Shipping Address"
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            color: card.theme.textPrimary
                        }
                    }
                    BoxLine {
                        objectName: "addressText"
                        text: card.order.formattedAddress
                    }
                    BoxLine {
                        objectName: "contactLine"
                        visible: card.order.mobile !== ""
                        text: "Contact: " + card.order.mobile
                    }
                }
            }
        }
    }
}
