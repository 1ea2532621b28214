import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumivesta.Ui

// A button drawn on a coloured card: its own fill, border and text colour, text as written.
// The icon's address reaches it as written, and a relative one would be looked for in this
// module: callers hand it over resolved (Qt.resolvedUrl).
Button {
    id: button
    property color fillColor: ThemeProvider.theme.onCourseCard
    property color borderColor: "transparent"
    property color textColor: ThemeProvider.theme.courseCardAction

    implicitHeight: 44
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        IconImage {
            visible: button.icon.source.toString() !== ""
            source: button.icon.source
            sourceSize: Qt.size(18, 18)
            color: button.textColor
        }
        Label {
            textFormat: Text.PlainText
            text: button.text
            font: button.font
            color: button.textColor
            elide: Text.ElideRight
        }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        radius: 10
        color: button.down ? Qt.darker(button.fillColor, 1.1) : button.fillColor
        border.color: button.borderColor
        border.width: 1
        opacity: button.enabled ? 1 : 0.5
    }
}
