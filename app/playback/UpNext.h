#pragma once

#include "course/CurriculumModels.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace lumivesta {

// The lesson that follows (moduleKey, videoId) in its module's order, as the curriculum lists
// it. None after a module's last lesson, and none for a lesson the curriculum does not hold
// (not loaded yet, or gone since the player opened): the card never guesses a lesson.
std::optional<VideoItem> nextLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                            const QString &videoId);

// Without a connection only a stored lesson can play: the first one after (moduleKey,
// videoId) in its module's order that isStored accepts, passing over those that are not;
// none when no later lesson of the module is stored.
std::optional<VideoItem> nextStoredLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                                  const QString &videoId,
                                                  const std::function<bool(const VideoItem &)> &isStored);

// Where a lesson opens, from its saved position and its length (0 when not known): at the
// saved second, or at the start when that is within the first 5 seconds, or when the lesson
// was watched to its end (within its last 5 seconds, or past 95 %): opened there, it would
// end at once and offer the next lesson again, and Up next would race through the module.
double resumePosition(double savedSeconds, double durationSeconds);

// The Up next card's countdown: from `seconds` down to 0 in steps of a second, then
// finished(). It holds (stop, then resume with the seconds left) while the student writes, so
// the next lesson never takes a note being typed with the screen it replaces.
class UpNextCountdown : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)
    Q_PROPERTY(int remaining READ remaining NOTIFY remainingChanged)
    Q_PROPERTY(bool counting READ counting NOTIFY countingChanged)

public:
    explicit UpNextCountdown(QObject *parent = nullptr);

    int seconds() const { return m_seconds; }
    void setSeconds(int seconds);
    int remaining() const { return m_remaining; }
    bool counting() const { return m_timer.isActive(); }
    // The length of one step (a second; tests make it short).
    void setStepMs(int ms) { m_timer.setInterval(ms); }

    // From the full length again; counting unless held (then resume() starts it).
    Q_INVOKABLE void reset(bool hold);
    // Counts on from the seconds left, a whole step before the next one goes.
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void secondsChanged();
    void remainingChanged();
    void countingChanged();
    // The count reached 0: the next lesson plays.
    void finished();

private:
    void tick();
    void setCounting(bool on);

    QTimer m_timer;
    int m_seconds = 5;
    int m_remaining = 5;
};

} // namespace lumivesta
