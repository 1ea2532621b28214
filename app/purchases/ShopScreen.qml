import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivesta.Ui
import Lumivesta.Purchases

// The "Store" section: the printed book and the course, each ordered on the web shop's
// checkout page in the browser with the student's details filled in.
Page {
    id: page
    objectName: "shopScreen"

    readonly property var theme: ThemeProvider.theme
    font.capitalization: Font.MixedCase

    ShopController {
        id: shop
        onOpenFailed: Navigator.notify("The browser could not be opened. Please try again.", "error")
    }

    // A pill of capitals on a tint of its colour.
    component Chip: Rectangle {
        property alias text: chipLabel.text
        property color tint
        property color textColour
        // Filled with its colour rather than tinted (textColour is then the text on that fill).
        property bool solid: false
        implicitWidth: chipLabel.implicitWidth + 16
        implicitHeight: chipLabel.implicitHeight + 8
        radius: height / 2
        color: solid ? tint : Qt.alpha(tint, 0.15)
        border.color: solid ? tint : Qt.alpha(tint, 0.5)
        Label {
            id: chipLabel
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Bold
            color: parent.textColour
        }
    }

    // A line with a check mark in front.
    component CheckLine: RowLayout {
        property alias text: checkLabel.text
        Layout.fillWidth: true
        spacing: 8
        IconImage {
            source: "icons/check-circle.svg"
            sourceSize: Qt.size(18, 18)
            color: page.theme.accentText
        }
        Label {
            id: checkLabel
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: page.theme.textPrimary
        }
    }

    // A full-width checkout button: filled or outlined, with a ring when the keyboard is on it.
    component CheckoutButton: CardButton {
        Layout.fillWidth: true
        implicitHeight: 48
        font.pixelSize: 15
        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: 13
            color: "transparent"
            border.width: 2
            border.color: page.theme.textPrimary
            visible: parent.visualFocus
        }
    }

    // A product: picture, header, text, two advantages, price box and its buttons.
    component ProductCard: Rectangle {
        id: card
        property url picture
        property url mark
        property color markColour
        property string chip
        property string name
        property string description
        property string firstPoint
        property string secondPoint
        property string priceCaption
        property string price
        property color priceColour
        property string oldPrice
        property string priceChip
        property color priceChipTint
        property color priceChipText
        property bool priceChipSolid: false
        default property alias buttons: buttonColumn.data

        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight
        radius: 18
        color: page.theme.card
        border.color: page.theme.cardBorder
        clip: true

        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right }
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 180
                radius: 18
                color: page.theme.inset
                // Square lower corners under the rounded upper ones.
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: 18
                    color: parent.color
                }
                Image {
                    objectName: "productPicture"
                    anchors.fill: parent
                    anchors.margins: 8
                    source: card.picture
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                    mipmap: true
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                spacing: 14

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 44
                        implicitHeight: 44
                        radius: 12
                        color: Qt.alpha(card.markColour, 0.15)
                        IconImage {
                            anchors.centerIn: parent
                            source: card.mark
                            sourceSize: Qt.size(24, 24)
                            color: card.markColour
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Chip {
                            text: card.chip
                            tint: card.markColour
                            textColour: card.markColour
                        }
                        Label {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: card.name
                            wrapMode: Text.Wrap
                            font.pixelSize: 19
                            font.weight: Font.Bold
                            color: page.theme.textPrimary
                        }
                    }
                }

                Label {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: card.description
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    lineHeight: 1.2
                    color: page.theme.textSecondary
                }

                CheckLine { text: card.firstPoint }
                CheckLine { text: card.secondPoint }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: priceRow.implicitHeight + 28
                    radius: 12
                    color: Qt.alpha(card.priceColour, 0.08)
                    border.color: Qt.alpha(card.priceColour, 0.3)
                    RowLayout {
                        id: priceRow
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                textFormat: Text.PlainText
                                text: card.priceCaption
                                font.pixelSize: 13
                                color: page.theme.mutedText
                            }
                            RowLayout {
                                spacing: 10
                                Label {
                                    textFormat: Text.PlainText
                                    text: card.price
                                    font.pixelSize: 28
                                    font.weight: Font.Bold
                                    color: card.priceColour
                                }
                                Label {
                                    Layout.alignment: Qt.AlignBaseline
                                    textFormat: Text.PlainText
                                    text: card.oldPrice
                                    font.pixelSize: 16
                                    font.strikeout: true
                                    color: page.theme.mutedText
                                }
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Chip {
                            text: card.priceChip
                            tint: card.priceChipTint
                            textColour: card.priceChipText
                            solid: card.priceChipSolid
                        }
                    }
                }

                ColumnLayout {
                    id: buttonColumn
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    spacing: 10
                }
            }
        }
    }

    background: Rectangle {
        color: page.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // Tab walks the buttons; Up and Down scroll.
    focus: true
    StackView.onActivated: forceActiveFocus()
    Keys.onUpPressed: scroller.scrollBy(-1)
    Keys.onDownPressed: scroller.scrollBy(1)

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
                implicitWidth: 34
                implicitHeight: 34
                radius: 8
                color: Qt.alpha(page.theme.primary, 0.15)
                IconImage {
                    anchors.centerIn: parent
                    source: "icons/storefront.svg"
                    sourceSize: Qt.size(20, 20)
                    color: page.theme.accentText
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Lumivesta Store"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: page.theme.textPrimary
            }
            // Where an order placed here (a book on its way, say) is followed.
            Button {
                objectName: "storeOrdersLink"
                Layout.rightMargin: 12
                flat: true
                text: "My Orders && Tracking"
                icon.source: "icons/parcel.svg"
                Material.foreground: page.theme.accentText
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: Navigator.push(Navigator.Orders)
            }
        }
    }

    KeepFocusInView { flickable: scroller }
    Flickable {
        id: scroller
        objectName: "storeList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 44
        clip: true
        ScrollBar.vertical: ScrollBar {}

        function scrollBy(steps) {
            contentY = Math.max(0, Math.min(Math.max(0, contentHeight - height), contentY + steps * 90))
        }
        // A button reached with Tab comes into view.
        function reveal(item) {
            const top = item.mapToItem(column, 0, 0).y + column.y
            if (top < contentY + 12)
                contentY = Math.max(0, top - 12)
            else if (top + item.height > contentY + height - 12)
                contentY = Math.min(Math.max(0, contentHeight - height), top + item.height - height + 12)
        }

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 40, 900)
            x: (scroller.width - width) / 2
            y: 20
            spacing: 18

            Label {
                objectName: "storeTagline"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: "Official Books & Comprehensive Trading Programs"
                wrapMode: Text.Wrap
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: page.theme.textSecondary
            }

            ProductCard {
                objectName: "bookCard"
                picture: Assets.bookPicture
                mark: "icons/book.svg"
                markColour: page.theme.amberText
                chip: "OFFICIAL HANDBOOK • BESTSELLER"
                name: "Lumivesta Stock Market Book"
                description: "Comprehensive physical trading guide covering Price Action Secrets, Candlestick Formations, Support-Resistance, and Risk Management."
                firstPoint: "Doorstep Delivery Across India"
                secondPoint: "Beginner to Advanced Hindi Content"
                priceCaption: "Special Price"
                price: "₹499"
                priceColour: page.theme.amberText
                oldPrice: "₹999"
                priceChip: "FREE DELIVERY"
                priceChipTint: page.theme.primary
                priceChipText: page.theme.accentText

                CheckoutButton {
                    objectName: "orderBookButton"
                    text: "Order Book Now (Razorpay Checkout)"
                    fillColor: page.theme.hint
                    textColor: page.theme.onHint
                    onActiveFocusChanged: if (activeFocus) scroller.reveal(this)
                    onClicked: shop.open(ShopController.Book)
                }
            }

            ProductCard {
                objectName: "masterclassCard"
                picture: Assets.masterclassPicture
                mark: "icons/school.svg"
                markColour: page.theme.accentText
                chip: "STUDENT ACCESS • 75+ LECTURES"
                name: "Complete Stock Market Masterclass"
                description: "13 in-depth modules covering Technical Analysis, F&O Trading, Mutual Funds, IPO Analysis, live Q&A, and Offline DRM Downloads in this app."
                firstPoint: "Available for Registered Students"
                secondPoint: "Encrypted Offline DRM Playback"
                priceCaption: "2-Year Masterclass Access"
                price: "₹2,999"
                priceColour: page.theme.accentText
                oldPrice: "₹9,999"
                priceChip: "70% OFF"
                priceChipTint: page.theme.danger
                priceChipText: page.theme.onDanger
                priceChipSolid: true

                CheckoutButton {
                    objectName: "enrollMasterclassButton"
                    text: "Enroll Masterclass Now (Razorpay Checkout)"
                    fillColor: page.theme.primary
                    textColor: page.theme.onPrimary
                    onActiveFocusChanged: if (activeFocus) scroller.reveal(this)
                    onClicked: shop.open(ShopController.Masterclass)
                }
                CheckoutButton {
                    objectName: "comboButton"
                    text: "Buy Masterclass + Book Combo (₹3,499)"
                    fillColor: "transparent"
                    borderColor: page.theme.primary
                    textColor: page.theme.accentText
                    onActiveFocusChanged: if (activeFocus) scroller.reveal(this)
                    onClicked: shop.open(ShopController.Combo)
                }
            }
        }
    }
}
