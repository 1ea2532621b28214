/*
 * Runs the supplied exclusion call on the app's Quick windows and stays on them as an event
 * filter. guardAppWindows() covers the native windows that exist now and merges their results into
 * one; eventFilter() covers those created later and can only log a failure, as no caller waits for
 * it.
 */
#include "platform/WindowCaptureGuard.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPlatformSurfaceEvent>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcWindowCaptureGuard, "WindowCaptureGuard")

namespace lumivesta {

WindowCaptureGuard::WindowCaptureGuard(Apply apply) : m_apply(std::move(apply)) {}

CaptureExclusion::Outcome WindowCaptureGuard::guardAppWindows()
{
    CaptureExclusion::Outcome outcome = CaptureExclusion::NoAppWindow{};
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (!qobject_cast<QQuickWindow *>(window))
            continue;
        // A destroyed window leaves a null QPointer here, so a new window at the same address is
        // not taken for it.
        if (!m_guarded.contains(window)) {
            m_guarded.append(window);
            window->installEventFilter(this);
        }
        // Calling winId() on such a window would create its native window early.
        if (!window->handle())
            continue; // applied when its native window is made
        // Called before the merged outcome is looked at, so windows after a failed one are still
        // handled.
        const CaptureExclusion::Outcome applied = m_apply(window->winId());
        // A failure is what the caller must hear of; otherwise the weakest result.
        if (std::holds_alternative<CaptureExclusion::Failed>(outcome))
            continue;
        const auto *now = std::get_if<CaptureExclusion::Applied>(&applied);
        const auto *before = std::get_if<CaptureExclusion::Applied>(&outcome);
        // Results 1, 0, 1 end as Applied{0}: the first replaces NoAppWindow, 0 is lower than 1,
        // and the last is not lower than 0.
        if (!now || !before || now->result < before->result)
            outcome = applied;
    }
    return outcome;
}

bool WindowCaptureGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        const CaptureExclusion::Outcome outcome = m_apply(static_cast<QWindow *>(watched)->winId());
        if (const auto *failed = std::get_if<CaptureExclusion::Failed>(&outcome))
            qCWarning(lcWindowCaptureGuard).noquote()
                << "A remade window could not be left out of captures:" << failed->error;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumivesta
