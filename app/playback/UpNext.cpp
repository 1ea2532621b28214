/*
 * Decides which lesson follows, at which second a lesson opens, and when the next one starts. Both
 * lookups find the module and then the lesson's place in it with the same helpers; one takes the
 * direct neighbour, the other searches on to the module's end. The countdown is a repeating timer
 * that lowers the remaining seconds at each tick; a new length reaches them at the next reset.
 */
#include "playback/UpNext.h"

#include <cmath>

namespace lumivesta {

namespace {

const ModuleItem *findModule(const QList<ModuleItem> &modules, const QString &moduleKey)
{
    for (const ModuleItem &module : modules) {
        if (module.key == moduleKey)
            return &module;
    }
    return nullptr;
}

// The place of videoId in its module, or -1.
qsizetype indexOf(const ModuleItem &module, const QString &videoId)
{
    for (qsizetype i = 0; i < module.videos.size(); ++i) {
        if (module.videos[i].id == videoId)
            return i;
    }
    return -1;
}

} // namespace

std::optional<VideoItem> nextLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                            const QString &videoId)
{
    const ModuleItem *module = findModule(modules, moduleKey);
    if (!module)
        return std::nullopt;
    const qsizetype at = indexOf(*module, videoId);
    // In a module of 3 videos the last has at = 2, and 2 + 1 >= 3 gives none.
    if (at < 0 || at + 1 >= module->videos.size())
        return std::nullopt;
    return module->videos[at + 1];
}

std::optional<VideoItem> nextStoredLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                                  const QString &videoId,
                                                  const std::function<bool(const VideoItem &)> &isStored)
{
    const ModuleItem *module = findModule(modules, moduleKey);
    // Calling an empty std::function would throw, so without a test no lesson counts as stored.
    if (!module || !isStored)
        return std::nullopt;
    const qsizetype at = indexOf(*module, videoId);
    if (at < 0)
        return std::nullopt;
    for (qsizetype i = at + 1; i < module->videos.size(); ++i) {
        if (isStored(module->videos[i]))
            return module->videos[i];
    }
    return std::nullopt;
}

double resumePosition(double savedSeconds, double durationSeconds)
{
    // Negated so that NaN, which fails the comparison, also opens at the start.
    if (!(savedSeconds > 5.0))
        return 0;
    // Under 100 s the 5-second margin decides, above it the 95 % one: 56 of 60 s and 580 of 600 s
    // both start over. An unknown length skips both tests.
    if (durationSeconds > 0 && (savedSeconds >= durationSeconds - 5.0 || savedSeconds > durationSeconds * 0.95))
        return 0;
    return std::floor(savedSeconds);
}

UpNextCountdown::UpNextCountdown(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &UpNextCountdown::tick);
}

void UpNextCountdown::setSeconds(int seconds)
{
    if (m_seconds == seconds)
        return;
    m_seconds = seconds;
    Q_EMIT secondsChanged();
}

void UpNextCountdown::reset(bool hold)
{
    if (m_remaining != m_seconds) {
        m_remaining = m_seconds;
        Q_EMIT remainingChanged();
    }
    if (hold)
        stop();
    else
        resume();
}

void UpNextCountdown::resume()
{
    setCounting(true);
}

void UpNextCountdown::stop()
{
    setCounting(false);
}

void UpNextCountdown::setCounting(bool on)
{
    const bool was = m_timer.isActive();
    if (on)
        m_timer.start(); // restarts a running step too: a whole second after the hold ends
    else
        m_timer.stop();
    if (was != on)
        Q_EMIT countingChanged();
}

void UpNextCountdown::tick()
{
    m_remaining -= 1;
    Q_EMIT remainingChanged();
    if (m_remaining <= 0) {
        // Stopped before finished() goes out, so a slot that calls reset(false) keeps its new
        // count running.
        stop();
        Q_EMIT finished();
    }
}

} // namespace lumivesta
