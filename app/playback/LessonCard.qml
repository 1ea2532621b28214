import QtQuick
import QtQuick.Layouts
import Lumivesta.Ui

// A card of the lesson pages: the theme's card colour and border, its content in a column.
Rectangle {
    id: card
    default property alias content: column.data
    property alias spacing: column.spacing
    // Between the border and the content, on every side.
    readonly property int padding: 16
    readonly property var theme: ThemeProvider.theme

    implicitHeight: column.implicitHeight + 2 * padding
    radius: theme.cardRadius
    color: theme.card
    border.color: theme.cardBorder
    border.width: theme.cardBorderWidth

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 10
    }
}
