#pragma once

#include "shell/Export.h"

#include <QList>
#include <QRect>
#include <QSize>

namespace lumivesta {

class PreferenceStore;

// Where the window opens: the place it had when it was last closed, as plain preferences.
struct LV_EXPORT WindowPlacement {
    QRect geometry; // the normal (not maximised) place, without the frame
    bool maximised = false;

    static constexpr auto keyX = "window_x";
    static constexpr auto keyY = "window_y";
    static constexpr auto keyWidth = "window_width";
    static constexpr auto keyHeight = "window_height";
    static constexpr auto keyMaximised = "window_maximized";

    // The saved place when it is usable on one of the screens there are now (their available
    // areas); otherwise the default size centred on the primary screen. A saved place is
    // usable when a strip of its top edge, where it is grabbed, lies on a screen: a window
    // whose title bar is off every screen could not be moved back.
    static WindowPlacement choose(const PreferenceStore &store, const QList<QRect> &screens, const QRect &primary,
                                  const QSize &defaultSize);
    static WindowPlacement centred(const QRect &primary, const QSize &defaultSize);

    // Writes the place; a store that cannot be written raises PreferenceStoreError.
    void save(PreferenceStore &store) const;
};

} // namespace lumivesta
