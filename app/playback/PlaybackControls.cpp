/*
 * Keeps the speed and volume shown by the player's controls in step with the engine that plays the
 * lesson. Each control holds its own copy of the value: a choice goes to the engine and into the
 * copy at once, and changes the engine reports come back through follow(), which skips very small
 * differences. With no engine set the copy still changes, until setPlayer() replaces it with the
 * engine's own value.
 */
#include "playback/PlaybackControls.h"

#include "playback/PlaybackEngine.h"

#include <QLoggingCategory>
#include <cmath>

Q_LOGGING_CATEGORY(lcVolumeControl, "VolumeControlButton")

namespace lumivesta {

namespace {
// Must stay in ascending order: step() takes the first match from either end as the nearest rate.
constexpr double kRates[] = {0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
}

SpeedControl::SpeedControl(QObject *parent) : QObject(parent) {}

void SpeedControl::setPlayer(PlaybackEngine *player)
{
    if (m_player == player)
        return;
    // Dropped before the switch, so that a report from the former engine no longer reaches
    // follow().
    QObject::disconnect(m_subscription);
    m_player = player;
    if (m_player) {
        m_rate = m_player->rate();
        m_subscription = connect(m_player, &PlaybackEngine::rateChanged, this, &SpeedControl::follow);
    }
    Q_EMIT playerChanged();
    Q_EMIT rateChanged();
}

void SpeedControl::follow()
{
    // The report that echoes choose() differs by less than this and raises no second signal.
    if (m_player && std::abs(m_player->rate() - m_rate) > 0.01) {
        m_rate = m_player->rate();
        Q_EMIT rateChanged();
    }
}

QVariantList SpeedControl::rates()
{
    QVariantList list;
    for (double r : kRates)
        list << r;
    return list;
}

QString SpeedControl::labelFor(double rate)
{
    // The general format below drops a trailing ".0" and would give "1x" and "2x" for the whole
    // rates.
    if (rate == 1.0)
        return QStringLiteral("1.0x");
    if (rate == 2.0)
        return QStringLiteral("2.0x");
    return QString::number(rate, 'g', 15) + QLatin1Char('x');
}

bool SpeedControl::isSelected(double rate) const
{
    return std::abs(rate - m_rate) < 0.01;
}

void SpeedControl::choose(double rate)
{
    if (m_player)
        m_player->setRate(rate);
    m_rate = rate;
    Q_EMIT rateChanged();
}

void SpeedControl::step(int direction)
{
    // The nearest menu rate above (or below) the current one.
    if (direction > 0) {
        for (double r : kRates) {
            // The margin keeps a rate that is already on the menu from matching itself: from 1.0
            // the step goes to 1.25, from 1.1 also to 1.25, and from 2.0 nothing changes.
            if (r > m_rate + 0.01) {
                choose(r);
                return;
            }
        }
    } else {
        for (auto it = std::rbegin(kRates); it != std::rend(kRates); ++it) {
            if (*it < m_rate - 0.01) {
                choose(*it);
                return;
            }
        }
    }
}

VolumeControl::VolumeControl(QObject *parent) : QObject(parent) {}

void VolumeControl::setPlayer(PlaybackEngine *player)
{
    if (m_player == player)
        return;
    QObject::disconnect(m_subscription);
    m_player = player;
    if (m_player) {
        m_volume = m_player->volume();
        m_subscription = connect(m_player, &PlaybackEngine::volumeChanged, this, &VolumeControl::follow);
    }
    Q_EMIT playerChanged();
    Q_EMIT volumeChanged();
}

void VolumeControl::follow()
{
    if (m_player && std::abs(m_player->volume() - m_volume) > 0.5) {
        m_volume = m_player->volume();
        Q_EMIT volumeChanged();
    }
}

QString VolumeControl::tooltip() const
{
    QString text = QStringLiteral("Volume: %1%").arg(qRound(m_volume));
    if (boosted())
        text += QStringLiteral(" (Boosted)");
    return text;
}

QString VolumeControl::percentText() const
{
    return QStringLiteral("%1%").arg(qRound(m_volume));
}

VolumeControl::IconKind VolumeControl::icon() const
{
    if (m_volume <= 0)
        return IconKind::Muted;
    // 49.9 is still Low, 50 is already Full.
    return m_volume < 50 ? IconKind::Low : IconKind::Full;
}

void VolumeControl::setVolume(double volume)
{
    if (m_player)
        m_player->setVolume(volume);
    m_volume = volume;
    Q_EMIT volumeChanged();
}

void VolumeControl::toggleMute()
{
    // Muting at 80 keeps 80 for the next call. At zero, however it was reached, the volume of the
    // last mute comes back, or 100 if there was none.
    if (m_volume > 0) {
        m_volumeBeforeMute = m_volume;
        setVolume(0);
    } else {
        setVolume(m_volumeBeforeMute);
    }
}

void VolumeControl::nudge(double delta)
{
    // At 195 a delta of 10 gives 200, not 205.
    setVolume(qBound(0.0, m_volume + delta, 200.0));
}

bool VolumeControl::isPresetSelected(double preset) const
{
    return std::abs(m_volume - preset) <= 2;
}

void VolumeControl::setLoudnessBooster(bool on)
{
    if (m_loudnessBooster == on)
        return;
    m_loudnessBooster = on;
    Q_EMIT switchesChanged();
    _updateAudioFilters();
}

void VolumeControl::setDualStereo(bool on)
{
    if (m_dualStereo == on)
        return;
    m_dualStereo = on;
    Q_EMIT switchesChanged();
    _updateAudioFilters();
}

void VolumeControl::_updateAudioFilters()
{
    if (!m_player)
        return;
    // The switch has already changed and been announced, so an engine that refuses a property
    // leaves it in its new position, with only a log line.
    try {
        m_player->setPropertyText(QStringLiteral("audio-channels"),
                                  m_dualStereo ? QStringLiteral("stereo") : QStringLiteral("auto-safe"));
        m_player->setPropertyText(QStringLiteral("af"), QString());
    } catch (const std::exception &e) {
        qCDebug(lcVolumeControl).noquote() << "Audio settings not applied:" << e.what();
    }
}

} // namespace lumivesta
