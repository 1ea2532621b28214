/*
 * Picks a random place for the watermark from the last recorded area size and moves the drawn
 * point there in timed steps. noteAreaSize() just records a size and reports a change; the move
 * starts with a separate call of _randomizePosition(), which sets the target and starts the timer.
 * glideStep() then advances the drawn point until it stands on the target.
 */
#include "playback/WatermarkPlacement.h"

#include "core/AppContext.h"

#include <QEasingCurve>
#include <QQmlEngine>
#include <random>

namespace lumivesta {

WatermarkPlacement::WatermarkPlacement(QObject *parent) : QObject(parent)
{
    // An ordinary generator is enough: the point is that the place is not predictable to
    // the eye, not to an attacker.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    // The generator is held by a shared pointer, so copies of the function go on with one
    // sequence.
    m_random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    m_glide.setInterval(kGlideMs / kGlideSteps);
    m_glide.setTimerType(Qt::PreciseTimer);
    connect(&m_glide, &QTimer::timeout, this, &WatermarkPlacement::glideStep);
}

void WatermarkPlacement::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void WatermarkPlacement::setFallbackText(const QString &text)
{
    m_fallbackText = text;
    Q_EMIT textChanged();
}

void WatermarkPlacement::componentComplete()
{
    if (QQmlEngine *engine = qmlEngine(this))
        setFallbackText(AppContext::fromEngine(engine).config().fallbackWatermarkText);
}

bool WatermarkPlacement::noteAreaSize(double width, double height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (width == m_known.width() && height == m_known.height())
        return false;
    m_known = QSizeF(width, height);
    return true;
}

void WatermarkPlacement::_randomizePosition()
{
    if (m_known.width() <= 120 || m_known.height() <= 60)
        return;
    const double r1 = m_random();
    const double r2 = m_random();
    // An area 1280 wide gives a left edge from 16 up to 976. Below a width of 330 the minimum span
    // of 10 applies, which keeps it between 16 and 26.
    m_left = 16 + r1 * std::max(10.0, m_known.width() - 320);
    m_top = 20 + r2 * std::max(10.0, m_known.height() - 60);
    Q_EMIT positionChanged();
    // From wherever the text is drawn now, also in the middle of a glide.
    m_glideFrom = m_drawn;
    m_glideStep = 0;
    m_glide.start();
}

void WatermarkPlacement::glideStep()
{
    static const QEasingCurve curve(QEasingCurve::InOutCubic);
    ++m_glideStep;
    // Steps 1 to 4 give 0.0625, 0.5, 0.9375 and 1; the last step takes the target itself, so
    // rounding leaves no offset.
    const double progress = curve.valueForProgress(double(m_glideStep) / kGlideSteps);
    const QPointF target(m_left, m_top);
    m_drawn = m_glideStep >= kGlideSteps ? target : m_glideFrom + (target - m_glideFrom) * progress;
    if (m_glideStep >= kGlideSteps)
        m_glide.stop();
    Q_EMIT drawnChanged();
}

} // namespace lumivesta
