#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// The player's keys: which command a key press is. The screen asks and carries the command
// out; keys typed into a text field never reach it (the screen keeps those).
class PlayerKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double seekStep READ seekStep CONSTANT)
    Q_PROPERTY(double volumeStep READ volumeStep CONSTANT)

public:
    enum class Action {
        None, // not a player key: it goes on to whatever else handles keys
        TogglePause,
        SeekBack,
        SeekForward,
        VolumeUp,
        VolumeDown,
        ToggleMute,
        ToggleFullscreen,
        SlowerSpeed,
        FasterSpeed,
        CancelUpNext,
        LeaveFullscreen,
        Close,
    };
    Q_ENUM(Action)

    // Seconds an arrow key moves; volume points an arrow key adds or takes.
    static constexpr double kSeekStep = 10;
    static constexpr double kVolumeStep = 5;

    explicit PlayerKeys(QObject *parent = nullptr);

    double seekStep() const { return kSeekStep; }
    double volumeStep() const { return kVolumeStep; }

    // key: a Qt::Key. Escape closes what is innermost: the Up next card, then fullscreen,
    // then the player.
    Q_INVOKABLE static lumivesta::PlayerKeys::Action actionFor(int key, bool upNextShown, bool fullscreen);
};

} // namespace lumivesta
