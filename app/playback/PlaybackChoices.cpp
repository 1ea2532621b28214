#include "playback/PlaybackChoices.h"

#include "core/StorageKeys.h"
#include "platform/PreferenceStore.h"
#include "playback/PlaybackEngine.h"

#include <QLoggingCategory>
#include <cmath>

Q_LOGGING_CATEGORY(lcPlaybackChoices, "PlaybackChoices")

namespace lumivesta {

namespace {

// A stored choice, when it is a number the controls can show; anything else counts as none.
std::optional<double> storedChoice(PreferenceStore &store, const char *key, double lowest, double highest)
{
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

PlaybackChoices::PlaybackChoices(QObject *parent) : QObject(parent)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &PlaybackChoices::save);
}

void PlaybackChoices::setPreferences(PreferenceStore *preferences)
{
    m_preferences = preferences;
    m_loaded = false;
}

void PlaybackChoices::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (!m_preferences)
        return;
    try {
        m_rate = storedChoice(*m_preferences, keys::playerPlaybackRate, kLowestRate, kHighestRate);
        m_volume = storedChoice(*m_preferences, keys::playerVolume, 0, 200);
    } catch (const std::exception &e) {
        qCDebug(lcPlaybackChoices).noquote() << "Speed and volume not read:" << e.what();
    }
}

void PlaybackChoices::apply(PlaybackEngine &engine)
{
    load();
    // Both read first: an engine that reports the new speed at once has it noted, with the
    // volume it still has, before the kept volume is given.
    const std::optional<double> rate = m_rate;
    const std::optional<double> volume = m_volume;
    if (rate)
        engine.setRate(*rate);
    if (volume)
        engine.setVolume(*volume);
}

void PlaybackChoices::note(const PlaybackEngine &engine)
{
    // A change made before the lesson opened is newer than the stored one.
    load();
    const double rate = engine.rate();
    const double volume = engine.volume();
    if (rate < kLowestRate || rate > kHighestRate || volume < 0 || volume > 200)
        return;
    if (m_rate == rate && m_volume == volume)
        return;
    m_rate = rate;
    m_volume = volume;
    m_unsaved = true;
    m_saveTimer.start();
}

void PlaybackChoices::flush()
{
    if (m_unsaved)
        save();
    m_saveTimer.stop();
}

void PlaybackChoices::save()
{
    m_unsaved = false;
    if (!m_preferences)
        return;
    try {
        if (m_rate)
            m_preferences->setValue(QString::fromLatin1(keys::playerPlaybackRate), QString::number(*m_rate));
        if (m_volume)
            m_preferences->setValue(QString::fromLatin1(keys::playerVolume), QString::number(*m_volume));
    } catch (const std::exception &e) {
        qCDebug(lcPlaybackChoices).noquote() << "Speed and volume not kept:" << e.what();
    }
}

} // namespace lumivesta
