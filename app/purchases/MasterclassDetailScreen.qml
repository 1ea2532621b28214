import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Purchases

// The course with its five validity plans, and the purchase of the selected one through the
// payment gateway's page in the browser.
Page {
    id: page
    objectName: "plansScreen"

    readonly property var theme: ThemeProvider.theme
    font.capitalization: Font.MixedCase

    PlansController {
        id: controller
        onNotice: (text, kind, durationMs) => Navigator.notify(text, kind, durationMs)
        // Going back from the orders returns to the screen that opened the plans.
        onPurchaseCompleted: Navigator.replace(Navigator.Orders)
    }

    // Back from the browser: a payment completed there after the app stopped waiting may
    // have been applied meanwhile.
    Connections {
        target: page.Window.window
        function onActiveChanged() {
            if (page.Window.window && page.Window.window.active && controller.paymentMayStillArrive)
                controller.refreshStatus(true)
        }
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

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
                objectName: "plansBackButton"
                icon.source: Qt.resolvedUrl("icons/arrow-back.svg")
                icon.color: page.theme.textPrimary
                ToolTip.visible: hovered
                ToolTip.text: "Back"
                Accessible.name: "Back"
                onClicked: Navigator.back()
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Masterclass Video Course"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
        }
    }

    KeepFocusInView { flickable: list }
    Flickable {
        id: list
        objectName: "plansList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(list.width - 40, 900)
            x: (list.width - width) / 2
            y: 20
            spacing: 14

            // ---- Course card ----
            Rectangle {
                objectName: "plansCourseCard"
                Layout.fillWidth: true
                implicitHeight: courseText.implicitHeight + 44
                radius: 18
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: page.theme.courseCardFrom }
                    GradientStop { position: 1; color: page.theme.courseCardTo }
                }
                ColumnLayout {
                    id: courseText
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 22 }
                    spacing: 10
                    Rectangle {
                        radius: 8
                        color: Qt.alpha(page.theme.onCourseCard, 0.18)
                        implicitWidth: chipText.implicitWidth + 20
                        implicitHeight: chipText.implicitHeight + 8
                        Label {
                            id: chipText
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: "13 MODULES • 75 LESSONS • BANK-GRADE DRM"
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            color: page.theme.onCourseCard
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: "Lumivesta MasterClass: A Complete Share Market Video Course"
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        color: page.theme.onCourseCard
                    }
                    Label {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: "Comprehensive step-by-step masterclass covering everything from chart analysis to advanced intraday and options strategies with zero-lag offline DRM playback."
                        font.pixelSize: 14
                        lineHeight: 1.2
                        color: Qt.alpha(page.theme.onCourseCard, 0.92)
                    }
                }
            }

            // ---- A paid checkout the service has not confirmed yet ----
            Rectangle {
                objectName: "plansPendingPayment"
                Layout.fillWidth: true
                visible: OrderProvider.hasPendingPayment
                implicitHeight: pendingRow.implicitHeight + 24
                radius: 12
                color: Qt.alpha(page.theme.warning, 0.14)
                border.color: page.theme.warning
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
                        objectName: "plansPendingPaymentText"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: OrderProvider.pendingPaymentText
                        color: page.theme.textPrimary
                    }
                    Button {
                        objectName: "plansPendingRetry"
                        text: "Check again"
                        flat: true
                        enabled: !OrderProvider.isLoading
                        onClicked: OrderProvider.retryPendingPayment()
                    }
                }
            }

            // ---- A checkout the app stopped waiting for, that may still be paid ----
            Rectangle {
                objectName: "plansUnreportedPayment"
                Layout.fillWidth: true
                visible: controller.paymentMayStillArrive
                implicitHeight: unreportedRow.implicitHeight + 24
                radius: 12
                color: Qt.alpha(page.theme.warning, 0.14)
                border.color: page.theme.warning
                RowLayout {
                    id: unreportedRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
                    spacing: 12
                    IconImage {
                        source: "icons/warning.svg"
                        sourceSize: Qt.size(22, 22)
                        color: page.theme.amberText
                    }
                    Label {
                        objectName: "plansUnreportedPaymentText"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: controller.unreportedText
                        color: page.theme.textPrimary
                    }
                    Button {
                        objectName: "plansRefreshStatus"
                        text: "Refresh Status"
                        flat: true
                        enabled: !controller.isRefreshing
                        onClicked: controller.refreshStatus(false)
                    }
                }
            }

            Label {
                Layout.topMargin: 6
                textFormat: Text.PlainText
                text: "Select Validity Plan"
                font.pixelSize: 18
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }

            Repeater {
                model: controller.plans
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: modelData.years === controller.selectedYears
                    objectName: "plan" + modelData.years
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    // The plan being paid for stays the selected one until the outcome.
                    enabled: !controller.isProcessing || selected
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label + ", " + modelData.priceText
                    Accessible.checkable: true
                    Accessible.checked: selected
                    padding: 16
                    onClicked: controller.select(modelData.years)
                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
                    Keys.onSpacePressed: controller.select(modelData.years)
                    Keys.onReturnPressed: controller.select(modelData.years)
                    Keys.onEnterPressed: controller.select(modelData.years)

                    background: Rectangle {
                        radius: 14
                        color: row.selected ? Qt.alpha(page.theme.primary, 0.05) : page.theme.card
                        border.width: row.selected ? 2 : 1
                        border.color: row.selected ? page.theme.primary
                                    : (row.visualFocus ? page.theme.accentText : page.theme.cardBorder)
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -4
                            radius: 17
                            color: "transparent"
                            border.width: 2
                            border.color: page.theme.accentText
                            visible: row.visualFocus
                        }
                    }

                    contentItem: RowLayout {
                        spacing: 14
                        opacity: row.enabled ? 1 : 0.55
                        // Radio mark.
                        Rectangle {
                            objectName: "planRadio" + row.modelData.years
                            implicitWidth: 22
                            implicitHeight: 22
                            radius: 11
                            color: "transparent"
                            border.width: 2
                            border.color: row.selected ? page.theme.primary : page.theme.mutedText
                            Rectangle {
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                radius: 6
                                color: page.theme.primary
                                visible: row.selected
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Flow {
                                Layout.fillWidth: true
                                spacing: 8
                                Label {
                                    textFormat: Text.PlainText
                                    text: row.modelData.label
                                    font.pixelSize: 16
                                    font.weight: Font.Bold
                                    color: page.theme.textPrimary
                                }
                                Rectangle {
                                    readonly property color tint: row.modelData.freeDrm ? page.theme.accentText : page.theme.infoText
                                    radius: 6
                                    color: Qt.alpha(tint, 0.10)
                                    implicitWidth: tagText.implicitWidth + 14
                                    implicitHeight: tagText.implicitHeight + 6
                                    Label {
                                        id: tagText
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: row.modelData.tag
                                        font.pixelSize: 10
                                        font.weight: Font.Bold
                                        color: parent.tint
                                    }
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                text: row.modelData.featureText
                                font.pixelSize: 13
                                color: row.modelData.freeDrm ? page.theme.accentText : page.theme.textSecondary
                            }
                        }
                        ColumnLayout {
                            spacing: 2
                            Label {
                                Layout.alignment: Qt.AlignRight
                                textFormat: Text.PlainText
                                text: row.modelData.priceText
                                font.pixelSize: 20
                                font.weight: Font.Bold
                                color: page.theme.textPrimary
                            }
                            Label {
                                Layout.alignment: Qt.AlignRight
                                textFormat: Text.PlainText
                                text: row.modelData.original
                                font.pixelSize: 13
                                font.strikeout: true
                                color: page.theme.mutedText
                            }
                        }
                    }
                }
            }

            Label {
                Layout.topMargin: 10
                textFormat: Text.PlainText
                text: "Curriculum Overview (13 Modules)"
                font.pixelSize: 18
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: overview.implicitHeight + 16
                radius: 14
                color: page.theme.card
                border.color: page.theme.cardBorder
                // Rows placed by anchors: as layouts nested in a layout, with a title that may
                // wrap, the marks and counts were drawn a row below their titles and over each other.
                Column {
                    id: overview
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
                    Repeater {
                        model: [
                            ["Module 1: Share Market Foundation & Terminologies", "6 Lessons"],
                            ["Module 2: Technical Analysis & Candlestick Secrets", "8 Lessons"],
                            ["Module 3: Support, Resistance & Breakout Trading", "7 Lessons"],
                            ["Module 4: Professional Chart Patterns & Setup", "6 Lessons"],
                            ["Module 5: Trend Indicators & Moving Average Strategies", "7 Lessons"],
                            ["Module 6: High Win-Rate Intraday Setups", "6 Lessons"],
                            ["Module 7: Options Trading & Greeks Mastery", "8 Lessons"],
                            ["Module 8: Risk Management & Psychology Rules", "5 Lessons"],
                            ["Modules 9-13: Advanced Strategies & Live Setups", "22 Lessons"]
                        ]
                        delegate: Item {
                            id: moduleRow
                            required property var modelData
                            required property int index
                            objectName: "curriculumRow" + index
                            width: overview.width
                            height: Math.max(moduleTitle.implicitHeight, moduleMark.height) + 16
                            IconImage {
                                id: moduleMark
                                objectName: "curriculumMark"
                                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                                width: 20
                                height: 20
                                source: "icons/check-circle.svg"
                                sourceSize: Qt.size(20, 20)
                                color: page.theme.accentText
                            }
                            Label {
                                id: moduleTitle
                                objectName: "curriculumTitle"
                                anchors {
                                    left: moduleMark.right; leftMargin: 12
                                    right: moduleCount.left; rightMargin: 12
                                    verticalCenter: parent.verticalCenter
                                }
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                text: moduleRow.modelData[0]
                                font.pixelSize: 14
                                color: page.theme.textPrimary
                            }
                            Label {
                                id: moduleCount
                                objectName: "curriculumCount"
                                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                                textFormat: Text.PlainText
                                text: moduleRow.modelData[1]
                                font.pixelSize: 13
                                color: page.theme.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- The bar with the selected plan and the purchase ----
    footer: Rectangle {
        implicitHeight: bar.implicitHeight + 28
        color: page.theme.appBarBackground
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 1
            color: page.theme.divider
        }
        RowLayout {
            id: bar
            // As wide as the page's content, so the button sits under the plans' prices.
            width: Math.min(parent.width - 40, 900)
            anchors { horizontalCenter: parent.horizontalCenter; verticalCenter: parent.verticalCenter }
            spacing: 16
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "selectedPlanLine"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: "Selected Plan (" + Wording.count(controller.selectedYears, "Yr", "Yrs") + ")"
                    font.pixelSize: 13
                    color: page.theme.textSecondary
                }
                Label {
                    objectName: "selectedPlanPrice"
                    textFormat: Text.PlainText
                    text: "₹" + Math.round(controller.selectedPrice)
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: page.theme.textPrimary
                }
                Label {
                    objectName: "purchaseStage"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    text: controller.stageText
                    font.pixelSize: 12
                    color: page.theme.amberText
                }
            }
            Button {
                objectName: "cancelPaymentButton"
                visible: controller.isWaitingForPayment
                text: "Cancel"
                flat: true
                onClicked: controller.cancelPayment()
            }
            AccentButton {
                id: enrollButton
                objectName: "enrollButton"
                implicitWidth: Math.max(220, implicitContentWidth + leftPadding + rightPadding)
                implicitHeight: 52
                text: controller.isProcessing ? "" : "Enroll && Start Watching" // "&&": one would mark a mnemonic
                Accessible.name: "Enroll & Start Watching"
                enabled: !controller.isProcessing
                font.weight: Font.Bold
                onClicked: controller.enroll()
                // The style greys a disabled button out; while the payment runs it stays green
                // with a spinner in place of its text.
                Rectangle {
                    x: enrollButton.background.x
                    y: enrollButton.background.y
                    width: enrollButton.background.width
                    height: enrollButton.background.height
                    radius: enrollButton.background.radius
                    color: page.theme.primary
                    visible: controller.isProcessing
                    BusyIndicator {
                        objectName: "enrollSpinner"
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        running: controller.isProcessing
                        Material.accent: page.theme.onPrimary
                    }
                }
            }
        }
    }
}
