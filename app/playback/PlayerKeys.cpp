/*
 * Maps a key code and two screen states to a player command, keeping no state of its own, so the
 * same arguments give the same Action.
 */
#include "playback/PlayerKeys.h"

namespace lumivesta {

PlayerKeys::PlayerKeys(QObject *parent) : QObject(parent) {}

PlayerKeys::Action PlayerKeys::actionFor(int key, bool upNextShown, bool fullscreen)
{
    // Modifiers are not passed in, so this mapping cannot tell Ctrl+F from F.
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K:
        return Action::TogglePause;
    case Qt::Key_Left:
        return Action::SeekBack;
    case Qt::Key_Right:
        return Action::SeekForward;
    case Qt::Key_Up:
        return Action::VolumeUp;
    case Qt::Key_Down:
        return Action::VolumeDown;
    case Qt::Key_M:
        return Action::ToggleMute;
    case Qt::Key_F:
        return Action::ToggleFullscreen;
    case Qt::Key_BracketLeft:
        return Action::SlowerSpeed;
    case Qt::Key_BracketRight:
        return Action::FasterSpeed;
    case Qt::Key_Escape:
        // Tested before fullscreen: with both true, Escape gives CancelUpNext and fullscreen is
        // not looked at.
        if (upNextShown)
            return Action::CancelUpNext;
        return fullscreen ? Action::LeaveFullscreen : Action::Close;
    default:
        return Action::None;
    }
}

} // namespace lumivesta
