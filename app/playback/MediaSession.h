#pragma once

#include "platform/MediaControls.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace lumivesta {

class PlaybackEngine;

// The lesson that plays, as the system's player controls (media keys, the desktop's player
// widget) show it and drive it. It lives with the engine: made once the lesson has opened,
// gone, and with it the system's entry, when the player closes.
class MediaSession : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<MediaControls>(MediaCommands)>;

    // Makes the engine's session, or gives its lesson's words to the one it has.
    static MediaSession *follow(PlaybackEngine &player, const QString &title, const QString &moduleTitle,
                                const Factory &factory);
    ~MediaSession() override;

    MediaControls *controls() const { return m_controls.get(); }

    // What the system's controls are told of the engine's state.
    static MediaStatus statusOf(bool playing, bool ended);

private:
    MediaSession(PlaybackEngine &player, const Factory &factory);
    MediaCommands commands();
    void follow();
    void updateInfo();

    QPointer<PlaybackEngine> m_player;
    QString m_title;
    QString m_moduleTitle;
    std::unique_ptr<MediaControls> m_controls;
    bool m_firstFramePending = false;
};

} // namespace lumivesta
