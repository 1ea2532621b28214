import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Purchases

// The student's orders with their progress, courier details and delivery address.
Page {
    id: page
    objectName: "ordersScreen"

    readonly property var theme: ThemeProvider.theme
    font.capitalization: Font.MixedCase

    OrdersController { id: controller }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // The keyboard starts here, so that Tab reaches the orders and Escape leaves.
    focus: true
    StackView.onActivated: forceActiveFocus()
    Keys.onEscapePressed: Navigator.back()
    Keys.onBackPressed: Navigator.back()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F5) {
            controller.reload()
            event.accepted = true
        }
    }
    Keys.onUpPressed: list.scrollBy(-1)
    Keys.onDownPressed: list.scrollBy(1)

    Component.onCompleted: {
        forceActiveFocus()
        // After the first frame: the screen shows at once, the load follows.
        Qt.callLater(() => controller.open())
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
            anchors.leftMargin: 8
            anchors.rightMargin: 12
            spacing: 10
            ToolButton {
                objectName: "ordersBackButton"
                icon.source: Qt.resolvedUrl("icons/arrow-back.svg")
                icon.color: page.theme.textPrimary
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Back"
                Accessible.name: "Back"
                onClicked: Navigator.back()
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "My Orders & Tracking"
                elide: Text.ElideRight
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            ToolButton {
                objectName: "ordersRefreshButton"
                icon.source: Qt.resolvedUrl("icons/refresh.svg")
                icon.color: page.theme.textPrimary
                enabled: controller.canRefresh
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Refresh (F5)"
                Accessible.name: "Refresh"
                onClicked: controller.reload()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- A paid checkout the service has not confirmed yet ----
        Rectangle {
            objectName: "pendingPaymentBanner"
            visible: OrderProvider.hasPendingPayment
            Layout.fillWidth: true
            Layout.maximumWidth: 900
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 20
            Layout.bottomMargin: 0
            implicitHeight: pendingRow.implicitHeight + 28
            radius: 14
            color: Qt.alpha(page.theme.hint, 0.14)
            border.color: Qt.alpha(page.theme.hint, 0.6)
            RowLayout {
                id: pendingRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
                spacing: 12
                IconImage {
                    source: "icons/warning.svg"
                    sourceSize: Qt.size(22, 22)
                    color: page.theme.amberText
                }
                Label {
                    objectName: "pendingPaymentText"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: OrderProvider.pendingPaymentText
                    wrapMode: Text.Wrap
                    color: page.theme.textPrimary
                }
                CardButton {
                    objectName: "pendingPaymentRetryButton"
                    text: "Check again"
                    fillColor: page.theme.hint
                    textColor: page.theme.onHint
                    enabled: controller.canRefresh
                    onClicked: OrderProvider.retryPendingPayment()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "ordersSpinner"
                anchors.centerIn: parent
                running: controller.view === "loading"
                visible: running
                Material.accent: page.theme.primary
            }

            KeepFocusInView { flickable: list }
            ListView {
                id: list
                objectName: "ordersList"
                anchors.fill: parent
                visible: controller.view === "list"
                model: visible ? OrderProvider.orders : []
                spacing: 14
                topMargin: 20
                bottomMargin: 24
                clip: true
                keyNavigationEnabled: false
                activeFocusOnTab: false
                ScrollBar.vertical: ScrollBar {}

                // One step of Up or Down moves less than a card, so that nothing is skipped.
                function scrollBy(steps) {
                    const top = originY - topMargin
                    const bottom = Math.max(top, originY + contentHeight + bottomMargin - height)
                    contentY = Math.max(top, Math.min(bottom, contentY + steps * 90))
                }

                // Pulled down past its top and let go: the orders load again.
                onDragEnded: controller.released(verticalOvershoot)

                delegate: Item {
                    id: slot
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    implicitHeight: orderCard.implicitHeight
                    OrderCard {
                        id: orderCard
                        width: Math.min(slot.width - 40, 900)
                        x: (slot.width - width) / 2
                        order: slot.modelData
                        onScrollRequested: steps => list.scrollBy(steps)
                        onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(slot.index, ListView.Contain)
                    }
                }

                Label {
                    objectName: "pullToRefreshHint"
                    textFormat: Text.PlainText
                    parent: list
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 4
                    text: controller.pullHint(list.verticalOvershoot)
                    visible: text !== ""
                    font.pixelSize: 13
                    color: page.theme.mutedText
                }
            }

            // ---- Nothing to list ----
            ColumnLayout {
                objectName: "ordersEmptyView"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: controller.view === "empty" || controller.view === "failed"
                spacing: 12

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 84
                    implicitHeight: 84
                    radius: 42
                    color: controller.view === "failed" ? Qt.alpha(page.theme.alert, 0.12) : Qt.alpha(page.theme.primary, 0.12)
                    IconImage {
                        anchors.centerIn: parent
                        source: controller.view === "failed" ? "icons/warning.svg" : "icons/parcel.svg"
                        sourceSize: Qt.size(42, 42)
                        color: controller.view === "failed" ? page.theme.errorText : page.theme.accentText
                    }
                }
                Label {
                    objectName: "ordersEmptyTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: controller.emptyTitle
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
                Label {
                    objectName: "ordersEmptyText"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: controller.emptyText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: controller.view === "failed" ? page.theme.errorText : page.theme.mutedText
                }
                AccentButton {
                    objectName: "ordersRetryButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    visible: controller.view === "failed"
                    text: "Retry"
                    icon.source: Qt.resolvedUrl("icons/refresh.svg")
                    onClicked: controller.reload()
                }
            }
        }
    }
}
