import QtQuick

// Scrolls `flickable` so that a control inside it that takes the keyboard is in view. Tab
// moves the keyboard through every control of a page, also those below its visible part or
// under a bar drawn over it, where the student would no longer see where it is.
QtObject {
    id: keeper

    required property Flickable flickable
    // Room left between the control and the edge it is scrolled to.
    property real margin: 16

    function keepInView(control) {
        const content = keeper.flickable.contentItem
        let inside = control
        while (inside && inside !== content)
            inside = inside.parent
        if (!inside)
            return
        const place = control.mapToItem(content, 0, 0, control.width, control.height)
        const view = keeper.flickable
        const top = view.originY
        const bottom = Math.max(top, view.originY + view.contentHeight - view.height)
        if (place.y < view.contentY)
            view.contentY = Math.max(top, place.y - keeper.margin)
        else if (place.y + place.height > view.contentY + view.height)
            view.contentY = Math.min(bottom, Math.min(place.y - keeper.margin,
                                                      place.y + place.height - view.height + keeper.margin))
    }

    readonly property Connections watcher: Connections {
        target: keeper.flickable.Window.window
        function onActiveFocusItemChanged() {
            keeper.keepInView(keeper.flickable.Window.activeFocusItem)
        }
    }
}
